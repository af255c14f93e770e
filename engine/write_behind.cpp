#include "write_behind.h"

#include <deque>
#include <memory>
#include <vector>

#include "av_handles.h"
#include "critical_section.h"

namespace kerf {
namespace {

// Blocks handed over and not yet written: with the file layer's 256 KiB
// writes, 512 KiB ahead of the file. Deeper queues (up to 4 MiB) measured
// no faster and cost their size in memory.
constexpr size_t kBlocksAhead = 2;

using Block = std::vector<uint8_t>;

class WriteBehind {
public:
    explicit WriteBehind(AVIOContext* file) : file_(file) {}
    ~WriteBehind() { Finish(); }
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    bool Start() { return thread_.Start([this] { WriteBlocks(); }); }
    // From the muxer's side: a block to write, a seek, a wait.
    int Queue(const uint8_t* data, int size);
    int64_t Seek(int64_t offset, int whence);
    int WaitWritten();
    // Writes what is queued, ends the thread and closes the file.
    int Finish();
    int64_t BytesInFile();

private:
    void WriteBlocks();
    bool NextBlock(Block& block, bool& write);
    void Written(Block block, int error);
    Block SpareBlock();
    void WaitIdle();

    CriticalSection lock_;
    ConditionVariable changed_;
    std::deque<Block> queued_;
    std::vector<Block> spare_;
    bool writing_ = false;   // the thread holds a block, and the file
    bool stopping_ = false;
    int error_ = 0;          // the first failed write; later blocks are dropped
    int64_t in_file_ = 0;
    // The thread's while it writes a block; otherwise used under the lock.
    AVIOContext* file_;
    WorkerThread thread_;
};

Block WriteBehind::SpareBlock() {
    Held held(lock_);
    if (spare_.empty()) return {};
    Block block = std::move(spare_.back());
    spare_.pop_back();
    return block;
}

int WriteBehind::Queue(const uint8_t* data, int size) {
    Block block = SpareBlock();
    block.assign(data, data + size);
    Held held(lock_);
    while (queued_.size() >= kBlocksAhead && error_ == 0) changed_.Wait(lock_);
    if (error_ < 0) return error_;
    queued_.push_back(std::move(block));
    changed_.WakeAll();
    return size;
}

void WriteBehind::WaitIdle() {
    while (!queued_.empty() || writing_) changed_.Wait(lock_);
}

// With the queue empty the thread waits for a block and leaves the file
// alone, so the seek runs here.
int64_t WriteBehind::Seek(int64_t offset, int whence) {
    Held held(lock_);
    WaitIdle();
    if (error_ < 0) return error_;
    if (whence == AVSEEK_SIZE) return avio_size(file_);
    return avio_seek(file_, offset, whence & ~AVSEEK_FORCE);
}

int WriteBehind::WaitWritten() {
    Held held(lock_);
    WaitIdle();
    return error_;
}

int64_t WriteBehind::BytesInFile() {
    Held held(lock_);
    return in_file_;
}

int WriteBehind::Finish() {
    {
        Held held(lock_);
        stopping_ = true;
        changed_.WakeAll();
    }
    thread_.Join();
    if (!file_) return error_;
    const int closed = avio_closep(&file_);
    return error_ < 0 ? error_ : closed;
}

void WriteBehind::WriteBlocks() {
    Block block;
    bool write = false;
    while (NextBlock(block, write)) {
        int error = 0;
        if (write) {
            avio_write(file_, block.data(), int(block.size()));
            error = file_->error;
        }
        Written(std::move(block), error);
    }
}

// The next block, or false once the queue is empty and the file closes;
// `write` is false after a failed write, whose followers are dropped.
bool WriteBehind::NextBlock(Block& block, bool& write) {
    Held held(lock_);
    while (queued_.empty() && !stopping_) changed_.Wait(lock_);
    if (queued_.empty()) return false;
    block = std::move(queued_.front());
    queued_.pop_front();
    writing_ = true;
    write = error_ == 0;
    return true;
}

void WriteBehind::Written(Block block, int error) {
    Held held(lock_);
    if (error < 0 && error_ == 0) error_ = error;
    if (error >= 0 && error_ == 0) in_file_ += int64_t(block.size());
    block.clear();
    spare_.push_back(std::move(block));
    writing_ = false;
    changed_.WakeAll();
}

// The callbacks of the muxer's AVIOContext. FFmpeg 7 passes the block as
// const; 5.1 and 6 do not.
#if LIBAVFORMAT_VERSION_MAJOR < 61
using BlockData = uint8_t*;
#else
using BlockData = const uint8_t*;
#endif

int QueueBlock(void* opaque, BlockData data, int size) {
    try {
        return static_cast<WriteBehind*>(opaque)->Queue(data, size);
    } catch (...) {  // nothing may escape into FFmpeg's C frames
        return AVERROR(ENOMEM);
    }
}

int64_t SeekFile(void* opaque, int64_t offset, int whence) {
    return static_cast<WriteBehind*>(opaque)->Seek(offset, whence);
}

WriteBehind* WriteBehindOf(const AVIOContext* pb) {
    return pb && pb->write_packet == QueueBlock ? static_cast<WriteBehind*>(pb->opaque) : nullptr;
}

}  // namespace

// The file itself is opened in direct mode: each block goes to one write
// call, as it left the muxer's buffer.
int OpenWriteBehind(AVIOContext** pb, const std::string& name, AVDictionary** options) {
    AVIOContext* file = nullptr;
    const int opened = avio_open2(&file, name.c_str(), AVIO_FLAG_WRITE | AVIO_FLAG_DIRECT, nullptr, options);
    if (opened < 0) return opened;
    auto behind = std::make_unique<WriteBehind>(file);
    AvBufferPtr buffer(static_cast<uint8_t*>(av_malloc(size_t(file->buffer_size))));
    if (!buffer) return AVERROR(ENOMEM);
    AVIOContext* muxer_side =
        avio_alloc_context(buffer.get(), file->buffer_size, 1, behind.get(), nullptr, QueueBlock, SeekFile);
    if (!muxer_side) return AVERROR(ENOMEM);
    buffer.release();  // the context's now
    muxer_side->seekable = file->seekable;
    muxer_side->min_packet_size = file->min_packet_size;
    if (!behind->Start()) {
        av_freep(&muxer_side->buffer);
        avio_context_free(&muxer_side);
        return AVERROR(EAGAIN);
    }
    behind.release();  // the context's opaque, freed by CloseOutputFile
    *pb = muxer_side;
    return 0;
}

void FlushOutputFile(AVIOContext* pb) {
    if (!pb) return;
    avio_flush(pb);
    WriteBehind* behind = WriteBehindOf(pb);
    if (!behind) return;
    const int error = behind->WaitWritten();
    if (error < 0 && pb->error >= 0) pb->error = error;
}

int CloseOutputFile(AVIOContext** pb) {
    WriteBehind* behind = WriteBehindOf(*pb);
    if (!behind) return avio_closep(pb);
    avio_flush(*pb);
    const int flushed = (*pb)->error;
    const int finished = behind->Finish();
    delete behind;
    av_freep(&(*pb)->buffer);
    avio_context_free(pb);
    return flushed < 0 ? flushed : finished;
}

void OutputFileDeleter::operator()(AVFormatContext* ctx) const {
    if (ctx->oformat && !(ctx->oformat->flags & AVFMT_NOFILE)) CloseOutputFile(&ctx->pb);
    avformat_free_context(ctx);
}

int64_t BytesInFile(const AVIOContext* pb) {
    WriteBehind* behind = WriteBehindOf(pb);
    if (behind) return behind->BytesInFile();
    return pb ? pb->bytes_written : 0;
}

}  // namespace kerf
