#include "run/UndoRecord.h"

#include "os/Files.h"
#include "text/Error.h"
#include "text/FileDescriptor.h"
#include "text/RegularFile.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tess {

namespace {

constexpr std::string_view prefix = "Tessarine Utilities undo progress: ";
constexpr std::string_view middle = " of ";
constexpr std::string_view suffix = " statements committed\n";

std::string recordText(std::size_t committed, std::size_t statements)
{
    return std::string(prefix) + std::to_string(committed) + std::string(middle) + std::to_string(statements) +
           std::string(suffix);
}

// A count where `text` begins with one; `text` then starts after it.
std::optional<std::size_t> takeCount(std::string_view& text)
{
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data())
        return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return value;
}

// The two counts of a record as recordText writes it.
std::optional<std::pair<std::size_t, std::size_t>> parse(std::string_view text)
{
    if (!text.starts_with(prefix))
        return std::nullopt;
    text.remove_prefix(prefix.size());
    const auto committed = takeCount(text);
    if (!committed || !text.starts_with(middle))
        return std::nullopt;
    text.remove_prefix(middle.size());
    const auto statements = takeCount(text);
    if (!statements || text != suffix || *committed > *statements)
        return std::nullopt;
    return std::pair(*committed, *statements);
}

} // namespace

bool UndoRecord::exists() const
{
    os::FileFacts facts;
    return os::factsAt(m_path, false, facts) == 0;
}

std::size_t UndoRecord::committed(std::size_t statements) const
{
    // Never through a link, nor from a named pipe: the record is the tool's own file.
    const RegularFile record = openRegularFile(m_path, forReading, Links::Refuse);
    if (!record) {
        if (record.error == ENOENT)
            return 0;
        throw FileError("Cannot read " + m_path + ", the record of how far an undo of the journal came: " +
                        record.why() + ". Nothing was applied.");
    }
    std::string text(256, '\0');
    const std::int64_t n = os::readSome(record.file.get(), text.data(), text.size());
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    const auto counts = parse(text);
    if (!counts)
        throw FileError(m_path + " is not a record of how far an undo came, as the tool writes it. Nothing was "
                                 "applied.");
    if (counts->second != statements)
        throw FileError(m_path + " counts " + std::to_string(counts->second) + " statements, but the journal holds " +
                        std::to_string(statements) + ": it belongs to another journal. Nothing was applied.");
    return counts->first;
}

void UndoRecord::write(std::size_t committed, std::size_t statements) const
{
    const auto failed = [this](int err) {
        return FileError("Cannot record how far the undo came in " + m_path + ": " + std::strerror(err));
    };
    // Written beside its name and renamed over it: a link or anything else standing there is replaced,
    // never written through, and a kill leaves the old record or the new one.
    std::string temporary = m_path + ".XXXXXX";
    FileDescriptor file(os::createUniqueFile(temporary, true));
    if (!file)
        throw failed(errno);
    // Readable as the journal is, by whoever may apply it.
    int err = os::setFileMode(file.get(), os::newFileMode(0644));
    if (err == 0)
        err = writeAll(file.get(), recordText(committed, statements));
    if (err == 0)
        err = os::syncFile(file.get());
    if (err == 0)
        err = file.close();
    int noneHeld = -1;
    if (err == 0)
        err = os::replaceFile(temporary, m_path, noneHeld);
    if (err != 0) {
        os::removeFile(temporary);
        throw failed(err);
    }
    // The rename itself reaches the disk with its folder.
    os::syncFolder(std::filesystem::path(m_path).parent_path().string());
}

} // namespace tess
