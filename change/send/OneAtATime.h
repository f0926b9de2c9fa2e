#pragma once

#include "change/record/ChangeRecord.h"
#include "change/send/RowSender.h"

namespace tess {

// Each change sent on its own, autocommitted, and its answer waited for before anything else goes
// out: a failure keeps every change before it, and nothing after it is sent.
class OneAtATime : public RowSender {
public:
    explicit OneAtATime(ChangeRecord& record) : m_record(record) {}
    void send(Channel& with, RowChange change, const Entry& entry) override;
    void settle() override {}
    void finish() override {}
    void abandon() noexcept override {}

private:
    ChangeRecord& m_record;
};

// A preview: each change counts as made, and nothing is sent.
class CountOnly : public RowSender {
public:
    explicit CountOnly(ChangeRecord& record) : m_record(record) {}
    void send(Channel&, RowChange, const Entry&) override { ++m_record.changed; }
    void settle() override {}
    void finish() override {}
    void abandon() noexcept override {}

private:
    ChangeRecord& m_record;
};

} // namespace tess
