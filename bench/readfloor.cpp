// The reading floor: what reading alone costs, with nothing computed.
//   tavlo_readfloor file PATH             read() one file into one 1 MiB buffer
//   tavlo_readfloor tree DIR              walk the tree in one thread: opendir,
//                                         fstatat, open, read into 1 MiB, close
//   tavlo_readfloor file-threads PATH N   N threads pread 8 MiB ranges of one
//                                         file, each into its own 1 MiB buffer
//   tavlo_readfloor tree-threads DIR N    one thread walks (opendir, fstatat)
//                                         and hands files in small batches
//                                         through a bounded queue to N readers
//                                         (openat, read into their own 1 MiB,
//                                         close); a file above 8 MiB goes out
//                                         as 8 MiB ranges read with pread by
//                                         several readers
//   tavlo_readfloor tree-parallel DIR N   N threads share the folders and the
//                                         files: each reads a batch of files
//                                         when one waits, else lists a folder
//                                         (openat, readdir, fstatat) and puts
//                                         its subfolders and files back; big
//                                         files as 8 MiB ranges as above
//   tavlo_readfloor tree-processes DIR N  N processes, each walking as tree
//                                         does every N-th entry of DIR, whole
//                                         folders: no descriptor table, no
//                                         lock and no memory is shared
//   tavlo_readfloor tree-processes-sha256 DIR N
//                                         the same, each file's bytes also
//                                         through SHA-256 (libcrypto): the
//                                         floor of a digest of every byte
// Prints the files and bytes read, so the work cannot be skipped.
#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr size_t BUFFER_SIZE = size_t{1} << 20;
constexpr uint64_t RANGE_SIZE = uint64_t{8} << 20; // files above it are split
constexpr size_t BATCH_SIZE = 64;                  // files handed over at once
constexpr size_t EARLY_BATCH_SIZE = 8;             // or this many when a reader waits
constexpr size_t QUEUE_LIMIT = 256;                // batches waiting at most

struct Totals {
    uint64_t files = 0;
    uint64_t bytes = 0;
    uint64_t failures = 0;
};

uint8_t* NewBuffer() {
    return static_cast<uint8_t*>(std::aligned_alloc(64, BUFFER_SIZE));
}

uint8_t* Buffer() {
    static uint8_t* buffer = NewBuffer();
    return buffer;
}

// Whether the tree floors also put every byte through SHA-256.
bool digests = false;

// The SHA-256 of what one file read gives, when the floor digests.
struct FileDigest {
    EVP_MD_CTX* context = nullptr;
    explicit FileDigest(bool wanted) {
        if (wanted && (context = EVP_MD_CTX_new()) != nullptr)
            EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    }
    ~FileDigest() {
        if (!context)
            return;
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(context, digest, &length);
        EVP_MD_CTX_free(context);
    }
    FileDigest(const FileDigest&) = delete;
    FileDigest& operator=(const FileDigest&) = delete;
};

void ReadAll(int fd, uint8_t* buffer, Totals& totals) {
    const FileDigest digest(digests);
    for (;;) {
        const ssize_t got = read(fd, buffer, BUFFER_SIZE);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ++totals.failures;
            return;
        }
        if (got == 0)
            break;
        if (digest.context)
            EVP_DigestUpdate(digest.context, buffer, static_cast<size_t>(got));
        totals.bytes += static_cast<uint64_t>(got);
    }
    ++totals.files;
}

// Reads [offset, offset + length) with pread; false on a failed read.
bool ReadRange(int fd, uint64_t offset, uint64_t length, uint8_t* buffer, Totals& totals) {
    const uint64_t end = offset + length;
    while (offset < end) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(BUFFER_SIZE, end - offset));
        const ssize_t got = pread(fd, buffer, want, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ++totals.failures;
            return false;
        }
        if (got == 0)
            break; // the file got shorter
        totals.bytes += static_cast<uint64_t>(got);
        offset += static_cast<uint64_t>(got);
    }
    return true;
}

void Walk(int parentFd, const char* name, Totals& totals) {
    const int dirFd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        ++totals.failures;
        return;
    }
    DIR* dir = fdopendir(dirFd);
    if (!dir) {
        close(dirFd);
        ++totals.failures;
        return;
    }
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        struct stat st;
        if (fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ++totals.failures;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            Walk(dirFd, entry->d_name, totals);
        } else if (S_ISREG(st.st_mode)) {
            const int fd = openat(dirFd, entry->d_name, O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                ++totals.failures;
                continue;
            }
            ReadAll(fd, Buffer(), totals);
            close(fd);
        }
    }
    closedir(dir);
}

// ---- many threads ------------------------------------------------------------

// A descriptor closed when the last work item that needs it is done: the
// directory a file is opened in, or a big file its ranges are read from.
struct SharedFd {
    int Fd;
    explicit SharedFd(int fd) : Fd(fd) {}
    ~SharedFd() { close(Fd); }
    SharedFd(const SharedFd&) = delete;
    SharedFd& operator=(const SharedFd&) = delete;
};

// A whole file (opened by name in Dir) or one range of a big open file.
struct WorkItem {
    std::shared_ptr<SharedFd> Dir;
    std::string Name;
    std::shared_ptr<SharedFd> File; // set for a range
    uint64_t Offset = 0;
    uint64_t Length = 0;
    bool LastRange = false; // counts the file once
};

using Batch = std::vector<WorkItem>;

// Batches of work between the walker and the readers, at most QUEUE_LIMIT
// batches waiting. Handing files over in batches keeps the lock and the
// wake-ups off the path of each file; a batch goes out early whenever a
// reader is waiting (with a few files, so an idle reader is not woken per
// file), and a slow walk (a cold disk) does not keep readers idle.
class WorkQueue {
  public:
    void Push(Batch batch) {
        std::unique_lock lock(mutex_);
        notFull_.wait(lock, [&] { return batches_.size() < QUEUE_LIMIT; });
        batches_.push_back(std::move(batch));
        notEmpty_.notify_one();
    }
    // False once the queue is closed and empty.
    bool Pop(Batch& batch) {
        std::unique_lock lock(mutex_);
        if (batches_.empty() && !closed_) {
            waiting_.fetch_add(1, std::memory_order_relaxed);
            notEmpty_.wait(lock, [&] { return !batches_.empty() || closed_; });
            waiting_.fetch_sub(1, std::memory_order_relaxed);
        }
        if (batches_.empty())
            return false;
        batch = std::move(batches_.front());
        batches_.pop_front();
        notFull_.notify_one();
        return true;
    }
    void Close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        notEmpty_.notify_all();
    }
    bool ReaderWaits() const { return waiting_.load(std::memory_order_relaxed) > 0; }

  private:
    std::mutex mutex_;
    std::condition_variable notEmpty_;
    std::condition_variable notFull_;
    std::deque<Batch> batches_;
    std::atomic<int> waiting_{0};
    bool closed_ = false;
};

// The walker's side: files gathered into batches of up to BATCH_SIZE.
struct Feeder {
    WorkQueue& Queue;
    Batch Pending;
    void Add(WorkItem item) {
        Pending.push_back(std::move(item));
        if (Pending.size() >= BATCH_SIZE ||
            (Pending.size() >= EARLY_BATCH_SIZE && Queue.ReaderWaits()))
            Flush();
    }
    void Flush() {
        if (!Pending.empty())
            Queue.Push(std::exchange(Pending, {}));
    }
};

void ReadItem(const WorkItem& item, uint8_t* buffer, Totals& totals) {
    if (item.File) {
        if (ReadRange(item.File->Fd, item.Offset, item.Length, buffer, totals) && item.LastRange)
            ++totals.files;
        return;
    }
    const int fd = openat(item.Dir->Fd, item.Name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        ++totals.failures;
        return;
    }
    ReadAll(fd, buffer, totals);
    close(fd);
}

void Reader(WorkQueue& queue, Totals& totals) {
    uint8_t* buffer = NewBuffer();
    Batch batch;
    while (queue.Pop(batch)) {
        for (const WorkItem& item : batch)
            ReadItem(item, buffer, totals);
        batch.clear();
    }
    std::free(buffer);
}

// Each range of a big file is a batch of its own, so the ranges spread over
// the readers.
void HandOutRanges(Feeder& feeder, const std::shared_ptr<SharedFd>& file, uint64_t size) {
    feeder.Flush();
    if (size == 0)
        feeder.Queue.Push({{nullptr, {}, file, 0, 0, true}});
    for (uint64_t offset = 0; offset < size; offset += RANGE_SIZE) {
        const uint64_t length = std::min(RANGE_SIZE, size - offset);
        feeder.Queue.Push({{nullptr, {}, file, offset, length, offset + length >= size}});
    }
}

void WalkInto(Feeder& feeder, int parentFd, const char* name, Totals& totals) {
    const int dirFd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        ++totals.failures;
        return;
    }
    const int listFd = dup(dirFd); // the readers keep dirFd after the listing is closed
    DIR* dir = listFd < 0 ? nullptr : fdopendir(listFd);
    if (!dir) {
        close(dirFd);
        if (listFd >= 0)
            close(listFd);
        ++totals.failures;
        return;
    }
    const auto shared = std::make_shared<SharedFd>(dirFd);
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        struct stat st;
        if (fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ++totals.failures;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            WalkInto(feeder, dirFd, entry->d_name, totals);
        } else if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > RANGE_SIZE) {
            const int fd = openat(dirFd, entry->d_name, O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                ++totals.failures;
            else
                HandOutRanges(feeder, std::make_shared<SharedFd>(fd),
                              static_cast<uint64_t>(st.st_size));
        } else if (S_ISREG(st.st_mode)) {
            feeder.Add({shared, entry->d_name, nullptr, 0, 0, false});
        }
    }
    closedir(dir);
}

// Runs N readers on what feed puts in the queue and adds up their totals.
template <typename Feed> Totals WithReaders(unsigned threads, Feed feed) {
    WorkQueue queue;
    std::vector<Totals> perReader(threads);
    std::vector<std::thread> readers;
    for (unsigned i = 0; i < threads; ++i)
        readers.emplace_back(Reader, std::ref(queue), std::ref(perReader[i]));
    Totals totals;
    Feeder feeder{queue, {}};
    feed(feeder, totals);
    feeder.Flush();
    queue.Close();
    for (std::thread& reader : readers)
        reader.join();
    for (const Totals& t : perReader) {
        totals.files += t.files;
        totals.bytes += t.bytes;
        totals.failures += t.failures;
    }
    return totals;
}

// ---- folders read in parallel ------------------------------------------------

// A folder to list: its name in the folder it was found in.
struct FolderItem {
    std::shared_ptr<SharedFd> Parent; // null for the root, opened from the current folder
    std::string Name;
};

// Folders and batches of files shared by all threads. A thread takes a batch
// of files whenever one waits and lists a folder only when none does, so at
// most a folder's worth of files per thread waits; folders are taken last in,
// first out (depth first, as a walk goes). The work is over when nothing
// waits and no thread is busy, as only a busy thread can add more.
class SharedWork {
  public:
    struct Task {
        bool IsFolder = false;
        FolderItem Folder;
        Batch Files;
    };
    void AddFolder(FolderItem folder) {
        std::lock_guard lock(mutex_);
        folders_.push_back(std::move(folder));
        ready_.notify_one();
    }
    void AddFiles(Batch files) {
        std::lock_guard lock(mutex_);
        files_.push_back(std::move(files));
        ready_.notify_one();
    }
    // False once the work is over. A true return must be followed by Done().
    bool Take(Task& task) {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !files_.empty() || !folders_.empty() || busy_ == 0; });
        if (files_.empty() && folders_.empty())
            return false;
        ++busy_;
        task.IsFolder = files_.empty();
        if (task.IsFolder) {
            task.Folder = std::move(folders_.back());
            folders_.pop_back();
        } else {
            task.Files = std::move(files_.front());
            files_.pop_front();
        }
        return true;
    }
    void Done() {
        std::lock_guard lock(mutex_);
        if (--busy_ == 0 && files_.empty() && folders_.empty())
            ready_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<FolderItem> folders_;
    std::deque<Batch> files_;
    size_t busy_ = 0;
};

// Lists one folder: its subfolders go back as folders, its files as batches.
void ListFolder(SharedWork& work, const FolderItem& folder, Totals& totals) {
    const int parentFd = folder.Parent ? folder.Parent->Fd : AT_FDCWD;
    const int dirFd = openat(parentFd, folder.Name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        ++totals.failures;
        return;
    }
    const auto shared = std::make_shared<SharedFd>(dirFd);
    const int listFd = dup(dirFd); // the readers keep dirFd after the listing is closed
    DIR* dir = listFd < 0 ? nullptr : fdopendir(listFd);
    if (!dir) {
        if (listFd >= 0)
            close(listFd);
        ++totals.failures;
        return;
    }
    Batch pending;
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        struct stat st;
        if (fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ++totals.failures;
            continue;
        }
        const uint64_t size = static_cast<uint64_t>(st.st_size);
        if (S_ISDIR(st.st_mode)) {
            work.AddFolder({shared, entry->d_name});
        } else if (S_ISREG(st.st_mode) && size > RANGE_SIZE) {
            const int fd = openat(dirFd, entry->d_name, O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                ++totals.failures;
                continue;
            }
            const auto file = std::make_shared<SharedFd>(fd);
            for (uint64_t offset = 0; offset < size; offset += RANGE_SIZE) {
                const uint64_t length = std::min(RANGE_SIZE, size - offset);
                work.AddFiles({{nullptr, {}, file, offset, length, offset + length >= size}});
            }
        } else if (S_ISREG(st.st_mode)) {
            pending.push_back({shared, entry->d_name, nullptr, 0, 0, false});
            if (pending.size() >= BATCH_SIZE)
                work.AddFiles(std::exchange(pending, {}));
        }
    }
    closedir(dir);
    if (!pending.empty())
        work.AddFiles(std::move(pending));
}

void SharedWorker(SharedWork& work, Totals& totals) {
    uint8_t* buffer = NewBuffer();
    SharedWork::Task task;
    while (work.Take(task)) {
        if (task.IsFolder)
            ListFolder(work, task.Folder, totals);
        else
            for (const WorkItem& item : task.Files)
                ReadItem(item, buffer, totals);
        task = {}; // lets go of the descriptors before the work can end
        work.Done();
    }
    std::free(buffer);
}

Totals ReadTreeInParallel(const char* root, unsigned threads) {
    SharedWork work;
    work.AddFolder({nullptr, root});
    std::vector<Totals> perThread(threads);
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < threads; ++i)
        workers.emplace_back(SharedWorker, std::ref(work), std::ref(perThread[i]));
    for (std::thread& worker : workers)
        worker.join();
    Totals totals;
    for (const Totals& t : perThread) {
        totals.files += t.files;
        totals.bytes += t.bytes;
        totals.failures += t.failures;
    }
    return totals;
}

// The entries of the folder open as dirFd but "." and "..", in its order.
std::vector<std::string> EntriesOf(int dirFd) {
    std::vector<std::string> names;
    const int listFd = dup(dirFd);
    DIR* dir = listFd < 0 ? nullptr : fdopendir(listFd);
    if (!dir) {
        if (listFd >= 0)
            close(listFd);
        return names;
    }
    while (const dirent* entry = readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    closedir(dir);
    return names;
}

// One child's share: the entries first, first + step, ... of the root.
Totals ReadShare(int rootFd, const std::vector<std::string>& names, size_t first, size_t step) {
    Totals totals;
    for (size_t at = first; at < names.size(); at += step) {
        const char* name = names[at].c_str();
        struct stat st;
        if (fstatat(rootFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ++totals.failures;
        } else if (S_ISDIR(st.st_mode)) {
            Walk(rootFd, name, totals);
        } else if (S_ISREG(st.st_mode)) {
            const int fd = openat(rootFd, name, O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                ++totals.failures;
                continue;
            }
            ReadAll(fd, Buffer(), totals);
            close(fd);
        }
    }
    return totals;
}

// Forks the processes, each of which sends its totals back through a pipe.
Totals ReadTreeInProcesses(const char* root, unsigned processes) {
    Totals totals;
    const int rootFd = open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) {
        ++totals.failures;
        return totals;
    }
    const std::vector<std::string> names = EntriesOf(rootFd);
    std::vector<int> results;
    std::vector<pid_t> children;
    for (unsigned each = 0; each < processes; ++each) {
        int ends[2];
        if (pipe(ends) != 0) {
            ++totals.failures;
            break;
        }
        const pid_t child = fork();
        if (child == 0) {
            close(ends[0]);
            const Totals share = ReadShare(rootFd, names, each, processes);
            const bool sent = write(ends[1], &share, sizeof share) == sizeof share;
            _exit(sent ? 0 : 1);
        }
        close(ends[1]);
        if (child < 0) {
            close(ends[0]);
            ++totals.failures;
            break;
        }
        results.push_back(ends[0]);
        children.push_back(child);
    }
    for (size_t each = 0; each < results.size(); ++each) {
        Totals share;
        if (read(results[each], &share, sizeof share) == sizeof share) {
            totals.files += share.files;
            totals.bytes += share.bytes;
            totals.failures += share.failures;
        } else {
            ++totals.failures;
        }
        close(results[each]);
        int status = 0;
        waitpid(children[each], &status, 0);
    }
    close(rootFd);
    return totals;
}

int Usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s file PATH | tree DIR | file-threads PATH N | tree-threads DIR N"
                 " | tree-parallel DIR N | tree-processes DIR N | tree-processes-sha256 DIR N\n",
                 program);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || !Buffer())
        return Usage(argv[0]);
    const std::string mode = argv[1];
    const bool threaded = mode == "file-threads" || mode == "tree-threads" ||
                          mode == "tree-parallel" || mode == "tree-processes" ||
                          mode == "tree-processes-sha256";
    if (argc != (threaded ? 4 : 3))
        return Usage(argv[0]);
    const unsigned threads =
        threaded ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)) : 1;
    if (threads == 0 || threads > 4096)
        return Usage(argv[0]);
    Totals totals;
    if (mode == "file") {
        const int fd = open(argv[2], O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            std::perror(argv[2]);
            return 1;
        }
        ReadAll(fd, Buffer(), totals);
        close(fd);
    } else if (mode == "tree") {
        Walk(AT_FDCWD, argv[2], totals);
    } else if (mode == "file-threads") {
        const int fd = open(argv[2], O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0) {
            std::perror(argv[2]);
            return 1;
        }
        totals = WithReaders(threads, [&](Feeder& feeder, Totals&) {
            HandOutRanges(feeder, std::make_shared<SharedFd>(fd),
                          static_cast<uint64_t>(st.st_size));
        });
    } else if (mode == "tree-threads") {
        totals = WithReaders(threads, [&](Feeder& feeder, Totals& walkTotals) {
            WalkInto(feeder, AT_FDCWD, argv[2], walkTotals);
        });
    } else if (mode == "tree-parallel") {
        totals = ReadTreeInParallel(argv[2], threads);
    } else if (mode == "tree-processes" || mode == "tree-processes-sha256") {
        digests = mode == "tree-processes-sha256";
        totals = ReadTreeInProcesses(argv[2], threads);
    } else {
        return Usage(argv[0]);
    }
    std::printf("%llu files, %llu bytes, %llu failures\n",
                static_cast<unsigned long long>(totals.files),
                static_cast<unsigned long long>(totals.bytes),
                static_cast<unsigned long long>(totals.failures));
    return totals.failures ? 1 : 0;
}
