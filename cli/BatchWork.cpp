/*
 * Runs each file's load, border and save through TBatchRun, either here or in forked workers that
 * claim items from a shared atomic counter and stream records back over pipes. TTargetSteps sends
 * each save to its mirror place, and TRecordingHost catches the run's per-file callbacks so
 * TFileWorker can turn one file's outcome into a TFileRecord. The parent decodes each pipe's bytes
 * with TakeRecords and passes the records through TInOrder, which hands them to the sink in list
 * order and fills in a failure for any item no worker answered.
 */
#include "cli/BatchWork.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/fs/FileAt.h"

namespace {

int64_t FileSize(const std::string& path) {
    struct stat st {};
    // stat follows links, so this is the size of the file a link names; -1 when stat fails.
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// The steps with the save sent to the target of each source, its folders
// made as needed; a multi-page file still reads its pages from the source.
class TTargetSteps : public TFileSteps {
public:
    TTargetSteps(TFileSteps& inner, const TTargetOf& targetOf) : inner_(inner), targetOf_(targetOf) {}
    TLoadOutcome LoadFile(const std::string& path) override { return inner_.LoadFile(path); }
    bool ComposeBorder() override { return inner_.ComposeBorder(); }
    TSaveOutcome SaveFile(const std::string& path) override {
        const TTargetPlace place = targetOf_ ? targetOf_(path) : TTargetPlace{};
        // With no targetOf or an empty root, the save goes over the source itself.
        if (place.root.empty()) {
            target_ = path;
            return inner_.SaveFile(path);
        }
        // below "a/b/c.tif" gives folders "a/b" and name "c.tif"; a bare name gives empty folders.
        target_ = place.root + "/" + place.below;
        const size_t slash = place.below.find_last_of('/');
        const std::string folders = slash == std::string::npos ? std::string() : place.below.substr(0, slash);
        const std::string name = slash == std::string::npos ? place.below : place.below.substr(slash + 1);
        // The output folder as given; below it, nothing planted there leads elsewhere.
        std::error_code ec;
        // Errors here are not checked; a root that could not be made shows up in the open just
        // below.
        std::filesystem::create_directories(place.root, ec);
        const int root = ::open(place.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (root < 0) throw std::runtime_error("cannot open folder " + place.root + ": " + std::strerror(errno));
        std::string failedAt;
        const int folder = OpenFoldersBelow(root, folders, failedAt);
        // errno is kept before close, which could change it, so the right error picks the message.
        const int err = errno;
        ::close(root);
        if (folder < 0) {
            const std::string at = place.root + "/" + failedAt;
            if (err == ELOOP) throw std::runtime_error("not written: " + at + " is a symbolic link");
            if (err == ENOTDIR) throw std::runtime_error("not written: " + at + " is not a folder");
            throw std::runtime_error("cannot make folder " + at + ": " + std::strerror(err));
        }
        // Closes the folder on every way out, including an exception from the inner save.
        struct Closer {
            int fd;
            ~Closer() { ::close(fd); }
        } closer{folder};
        // The scope lives until inner_.SaveFile returns, which saves to target_.
        const TFileAtScope held(TFileAt{folder, name, target_});
        return inner_.SaveFile(target_);
    }
    bool TakeBilevelBorderNote() override { return inner_.TakeBilevelBorderNote(); }
    const std::string& Target() const { return target_; }

private:
    TFileSteps& inner_;
    const TTargetOf& targetOf_;
    std::string target_;
};

// Catches what the run reports about one file.
class TRecordingHost : public TRunHost {
public:
    // Progress and message calls keep nothing; only the three file callbacks record, and Process
    // resets the host before each file so no value carries over.
    void ProcessMessages() override {}
    int ProgressMax() const override { return 0; }
    void SetProgressMax(int) override {}
    int ProgressPosition() const override { return 0; }
    void SetProgressPosition(int) override {}
    void ShowMessage(const std::string&) override {}
    void FileSkipped(const std::string&, TLoadOutcome why) override { why_ = why; }
    void FileFailed(const std::string&, const std::string& reason) override { reason_ = reason; }
    void FileSaved(const std::string&, const std::string& how) override { how_ = how; }

    TLoadOutcome why_ = TLoadOutcome::loaded;
    std::string reason_;
    std::string how_;
};

// One worker's steps and run, and the work of one file.
class TFileWorker {
public:
    // Members are built in declaration order, so target_ wraps the steps already made and run_
    // gets target_ and host_ already built.
    TFileWorker(std::unique_ptr<TFileSteps> steps, const TTargetOf& targetOf)
        : steps_(std::move(steps)), target_(*steps_, targetOf), run_(target_, host_, true) {}

    TFileRecord Process(size_t index, const std::string& path) {
        TFileRecord r;
        r.index = index;
        // Read before the run, since an in-place save replaces the source.
        r.bytesBefore = FileSize(path);
        host_ = TRecordingHost{};
        TRunSummary s;
        const auto start = std::chrono::steady_clock::now();
        run_.ProcessEntry(path, s);
        r.milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        // processed wins over skipped, and skipped over failed; a failed record holds whatever
        // reason the host caught, empty if none.
        if (s.processed) {
            r.outcome = TFileOutcome::processed;
            r.bytesAfter = FileSize(target_.Target());
            r.how = host_.how_;
        } else if (s.skipped) {
            r.outcome = TFileOutcome::skipped;
            r.why = host_.why_;
        } else {
            r.outcome = TFileOutcome::failed;
            r.reason = host_.reason_;
        }
        // Asked after every outcome, not only a processed one.
        r.bilevelNote = target_.TakeBilevelBorderNote();
        return r;
    }

private:
    std::unique_ptr<TFileSteps> steps_;
    TTargetSteps target_;
    TRecordingHost host_;
    TBatchRun run_;
};

// A record on a pipe: fixed fields, then the bytes of reason and how.
struct TWireHead {
    uint64_t index;
    int64_t bytesBefore, bytesAfter;
    double milliseconds;
    uint32_t reasonSize, howSize;
    uint8_t outcome, why, bilevel;
};

// Loops over short writes and retries on EINTR; a zero or failed write gives false.
bool WriteAll(int fd, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool SendRecord(int fd, const TFileRecord& r) {
    TWireHead h{};
    h.index = r.index;
    h.bytesBefore = r.bytesBefore;
    h.bytesAfter = r.bytesAfter;
    h.milliseconds = r.milliseconds;
    h.reasonSize = static_cast<uint32_t>(r.reason.size());
    h.howSize = static_cast<uint32_t>(r.how.size());
    h.outcome = static_cast<uint8_t>(r.outcome);
    h.why = static_cast<uint8_t>(r.why);
    h.bilevel = r.bilevelNote;
    std::string bytes(reinterpret_cast<const char*>(&h), sizeof h);
    bytes += r.reason;
    bytes += r.how;
    return WriteAll(fd, bytes.data(), bytes.size());
}

// Takes every whole record off the front of buffer.
void TakeRecords(std::string& buffer, std::vector<TFileRecord>& out) {
    size_t at = 0;
    // Stops at the first incomplete record and leaves it at the front: a head with 10 of its 30
    // text bytes waits for the next read. The sum is done in 64 bits, so two large sizes cannot
    // wrap.
    while (buffer.size() - at >= sizeof(TWireHead)) {
        TWireHead h;
        std::memcpy(&h, buffer.data() + at, sizeof h);
        if (buffer.size() - at - sizeof h < uint64_t{h.reasonSize} + h.howSize) break;
        TFileRecord r;
        r.index = h.index;
        r.bytesBefore = h.bytesBefore;
        r.bytesAfter = h.bytesAfter;
        r.milliseconds = h.milliseconds;
        r.outcome = static_cast<TFileOutcome>(h.outcome);
        r.why = static_cast<TLoadOutcome>(h.why);
        r.bilevelNote = h.bilevel != 0;
        r.reason.assign(buffer, at + sizeof h, h.reasonSize);
        r.how.assign(buffer, at + sizeof h + h.reasonSize, h.howSize);
        out.push_back(std::move(r));
        at += sizeof h + h.reasonSize + h.howSize;
    }
    buffer.erase(0, at);
}

// Hands records to the sink in list order, holding back those that come early.
class TInOrder {
public:
    TInOrder(size_t count, const TRecordSink& sink) : records_(count), have_(count, false), sink_(sink) {}
    // An index out of range or already seen is dropped. Arrivals 2, 0, 1: 2 is held, 0 goes to the
    // sink, then 1 releases 1 and 2.
    void Put(TFileRecord r) {
        if (r.index >= records_.size() || have_[r.index]) return;
        have_[r.index] = true;
        records_[r.index] = std::move(r);
        for (; next_ < records_.size() && have_[next_]; ++next_) sink_(records_[next_]);
    }
    // Files that no worker answered for: failed, with why.
    void FillMissing(const std::string& reason) {
        for (size_t i = 0; i < records_.size(); ++i)
            if (!have_[i]) {
                // A default record: outcome failed, sizes -1, no time.
                TFileRecord r;
                r.index = i;
                r.reason = reason;
                Put(std::move(r));
            }
    }

private:
    std::vector<TFileRecord> records_;
    std::vector<bool> have_;
    // A reference: the sink must outlive this object.
    const TRecordSink& sink_;
    size_t next_ = 0;
};

[[noreturn]] void WorkerMain(int fd, std::atomic<uint64_t>& next, const std::vector<std::string>& work,
                             const TStepsMaker& makeSteps, const TTargetOf& targetOf) {
    int status = 0;
    try {
        TFileWorker worker(makeSteps(), targetOf);
        // fetch_add hands each index to exactly one worker; a failed send means the parent no
        // longer reads, so the worker stops claiming.
        for (uint64_t i; (i = next.fetch_add(1)) < work.size();)
            if (!SendRecord(fd, worker.Process(i, work[i]))) {
                status = 1;
                break;
            }
    } catch (...) {
        status = 1;
    }
    ::close(fd);
    // No destructors, no flush of buffers that the parent owns too.
    ::_exit(status);
}

// The counter lives in a shared anonymous mapping so every forked worker draws from the same one.
int RunForked(const std::vector<std::string>& work, int workers, const TStepsMaker& makeSteps,
               const TTargetOf& targetOf, TInOrder& inOrder) {
    void* shared = ::mmap(nullptr, sizeof(std::atomic<uint64_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                          -1, 0);
    if (shared == MAP_FAILED) throw std::runtime_error(std::string("cannot share work: ") + std::strerror(errno));
    auto* next = new (shared) std::atomic<uint64_t>(0);
    std::vector<pid_t> pids;
    std::vector<pollfd> fds;
    for (int w = 0; w < workers; ++w) {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) break;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(p[0]);
            // The child also closes the read ends of earlier workers' pipes it inherited, holding
            // only its own write end.
            for (const pollfd& f : fds) ::close(f.fd);
            WorkerMain(p[1], *next, work, makeSteps, targetOf);
        }
        ::close(p[1]);
        // When a pipe or fork fails, no more workers are started; the run goes on with those
        // already started, or with none.
        if (pid < 0) {
            ::close(p[0]);
            break;
        }
        pids.push_back(pid);
        fds.push_back({p[0], POLLIN, 0});
    }
    std::vector<std::string> buffers(fds.size());
    for (size_t open = fds.size(); open > 0;) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (size_t k = 0; k < fds.size(); ++k) {
            if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[65536];
            const ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            // End-of-file or a read error closes that pipe; a partial record left in its buffer is
            // lost and its file is later filled in as failed.
            if (n <= 0) {
                ::close(fds[k].fd);
                fds[k].fd = -1;
                --open;
                continue;
            }
            buffers[k].append(buf, static_cast<size_t>(n));
            std::vector<TFileRecord> records;
            TakeRecords(buffers[k], records);
            for (TFileRecord& r : records) inOrder.Put(std::move(r));
        }
    }
    // Exit statuses are not looked at; what a dead worker left undone shows up in FillMissing.
    for (pid_t pid : pids) {
        int st = 0;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
    }
    ::munmap(shared, sizeof(std::atomic<uint64_t>));
    inOrder.FillMissing(pids.empty() ? "no worker process could be started"
                                     : "its worker process ended before the file was done; the file is as it was");
    return static_cast<int>(pids.size());
}

}  // namespace

const char* SkipReasonText(TLoadOutcome why) {
    switch (why) {
        case TLoadOutcome::damaged: return "damaged";
        case TLoadOutcome::unsupported: return "not supported";
        case TLoadOutcome::tooLarge: return "too large";
        case TLoadOutcome::tooManyPages: return "too many pages";
        // Any other value, loaded included, reads as "load failed".
        default: return "load failed";
    }
}

int RunFileWork(const std::vector<std::string>& work, int workers, const TStepsMaker& makeSteps,
                const TTargetOf& targetOf, const TRecordSink& sink) {
    TInOrder inOrder(work.size(), sink);
    // Workers are capped at the file count: 8 workers for 3 files fork 3 processes.
    if (workers > static_cast<int>(work.size())) workers = static_cast<int>(work.size());
    // One worker or fewer runs in this process and returns 1, or 0 when there is no work.
    if (workers <= 1) {
        if (work.empty()) return 0;
        TFileWorker worker(makeSteps(), targetOf);
        for (size_t i = 0; i < work.size(); ++i) inOrder.Put(worker.Process(i, work[i]));
        return 1;
    }
    return RunForked(work, workers, makeSteps, targetOf, inOrder);
}
