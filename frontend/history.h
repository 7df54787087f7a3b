// The record of every update, kept per user for support: one JSON object per line in
// history.jsonl under the user's state folder ($XDG_STATE_HOME/quarvo, %LOCALAPPDATA%\Quarvo):
// when, which front end and version, the folder, each file's size and SHA-256 (where they were
// learnt), how far the update came with it and whether they were checked, the device's path and
// strings, the steps reached, what the device holds at the end, the outcome, the technical account
// of a failure and how long it took. Each record is appended and synced; a line torn by a power cut
// is skipped when read, as is any other line that holds no record (each such line is told with
// where it is); the file is kept under HISTORY_MAX_BYTES by dropping its oldest records.
// Another program that holds the file's lock (a second updater stopped in its tracks, a backup
// tool) is waited for HISTORY_LOCK_WAIT_MS at most in all (to append, then to trim), and not at
// all once the update is stopped: the record is then not kept, and the append says so. UpdateRun
// appends; `quarvo-flash --history` and the windows' copy entry read.
#pragma once

#include "json_line.h"

#include "protocol/device_state.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quarvo {

// The history file grows up to this size; then its newest records that fill half of it are kept.
inline constexpr std::uintmax_t HISTORY_MAX_BYTES = 1u << 20;
// Reading takes at most this many times the bound from the file's end: every append keeps the
// file within its bound, so what lies beyond was put there by something else.
inline constexpr std::uintmax_t HISTORY_READ_FACTOR = 4;
// How long an append waits for the file's lock while another program holds it: the update has
// ended by then, and its end (and the guard it holds) must not wait on that program.
inline constexpr std::int64_t HISTORY_LOCK_WAIT_MS = 2000;

struct HistoryRecord {
    struct File {
        std::string name;
        std::optional<std::uint64_t> size; // none: unknown
        std::string sha256; // 64 lowercase hex; empty when the file was never read whole
        // How far the update came with it: "read", "not read", "could not be opened" (absent
        // or refused: the detail says why), "not opened" (the update ended before it came to
        // it). Empty in records kept before it was.
        std::string state = {};
    };
    std::string time; // UTC, "2026-12-11T08:00:01Z"
    std::string frontEnd;
    std::string version;
    bool simulated = false;
    std::string folder;
    std::vector<File> files;
    std::string checked; // "SHA256SUMS", or "unchecked"
    std::string devicePath;
    std::string deviceProduct;
    std::string deviceSerial;
    std::vector<std::string> steps; // the labels of the steps entered, in order
    DeviceState device;
    std::string outcome;   // "success", "device failed", "missing file", "input refused", ...
    std::string stoppedBy; // "SIGTERM" and so on; empty when no stop ended it
    std::string detail;    // why it failed, with its context
    // The sentence the update ended on, as the windows and the command line showed it (what
    // happened and what to do next); empty in records kept before it was.
    std::string sentence = {};
    std::optional<std::int64_t> durationMs; // none: unknown

    Json toJson() const;
    // A record read back; nullopt for an object that is none of ours. A count that is no whole
    // number within its type's range (a line edited by hand) reads as unknown, as does a member
    // of another type than its own.
    // A name that is none of ours (an outcome, a region's state, a failure) makes the record
    // unreadable, with `why`, rather than read as another.
    static std::optional<HistoryRecord> fromJson(const Json& json, std::string* why = nullptr);
    // Several lines for a person (the command line's --history, the windows' copy for support),
    // every field with its control characters escaped; the time in this computer's local time
    // with its offset from UTC ("2026-12-11 16:00:01 +08:00"), as its user reads a clock.
    std::string readable() const;
};

// A whole line of the history that holds no record, as reading tells it: where it is and why.
struct SkippedLine {
    // Counted from 1, from the file's start; when the file is read from its newest part only,
    // from the first whole line of that part, which begins `after` bytes into the file.
    std::size_t line = 0;
    std::uintmax_t after = 0;
    // Where in the line its JSON broke off, counted from 1; none when the line is whole JSON
    // but no record of ours (or nested past any record), or the failure has no place.
    std::optional<std::size_t> byte;
    std::string reason;

    // "line 7, byte 12: syntax error while parsing value - invalid literal; last read: '01'"
    std::string sentence() const;
};

class History {
public:
    explicit History(std::filesystem::path file, std::uintmax_t maxBytes = HISTORY_MAX_BYTES,
                     std::int64_t lockWaitMs = HISTORY_LOCK_WAIT_MS)
        : m_file(std::move(file)), m_maxBytes(maxBytes), m_lockWaitMs(lockWaitMs)
    {
    }
    const std::filesystem::path& file() const { return m_file; }

    // Appends the record as one line, synced to the disk, then keeps the file within its bound
    // (under the lock of the appends, from the file as it is then: no other record is lost).
    // False with the reason, a sentence that says whether the record was kept, when it could not
    // be kept or the file not held within its bound (the update's own result stands). The file's
    // lock is waited for up to the History's lock wait while another program holds it, and no
    // longer once `stopRequested` (empty: never) answers true; the record is then not kept.
    bool append(const HistoryRecord& record, std::string& error,
                const std::function<bool()>& stopRequested = {}) const;
    // The whole records, oldest first, each as its line's JSON, from the last HISTORY_READ_FACTOR
    // times the bound of the file; lines that are not whole (a power cut, the line that part
    // begins inside) or not ours are skipped. Each whole line skipped (all but an empty one) is
    // added to `skipped` where it is given; a last line without its newline is not, as an append
    // may be writing it. A file name that gives no regular file (a link, a pipe, a device) is
    // refused, never followed or waited on.
    std::optional<std::vector<Json>> read(std::string& error,
                                          std::vector<SkippedLine>* skipped = nullptr) const;

private:
    std::filesystem::path m_file;
    std::uintmax_t m_maxBytes;
    std::int64_t m_lockWaitMs;
};

// This user's history file (empty where the user has no state folder).
std::filesystem::path defaultHistoryFile();

// "2026-12-11T08:00:01Z" for now.
std::string utcTimestamp();

// A timestamp as utcTimestamp writes it, in this computer's local time at that moment with its
// offset from UTC: "2026-12-11 16:00:01 +08:00". Nullopt for a text that is no such timestamp
// (a record edited by hand) or a moment the system cannot convert.
std::optional<std::string> localTimeText(const std::string& utcTimestamp);

} // namespace quarvo
