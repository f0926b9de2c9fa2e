#pragma once

#include "change/send/RowSender.h"

namespace tess {

class RunRecord;

// Each change sent on its own, autocommitted, and its answer waited for before anything else goes
// out: a failure keeps every change before it, and nothing after it is sent.
class OneAtATime : public RowSender {
public:
    explicit OneAtATime(RunRecord& record) : m_record(record) {}
    void send(Channel& with, RowChange change, const Entry& entry) override;
    void settle() override {}
    void finish() override {}
    void abandon() noexcept override {}

private:
    RunRecord& m_record;
};

// A preview: each change counts as the run would count it, and nothing is sent.
class CountOnly : public RowSender {
public:
    explicit CountOnly(RunRecord& record) : m_record(record) {}
    void send(Channel&, RowChange, const Entry& entry) override;
    void settle() override {}
    void finish() override {}
    void abandon() noexcept override {}

private:
    RunRecord& m_record;
};

} // namespace tess
