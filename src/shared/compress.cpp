#include "shared/compress.h"

#include <zlib.h>

#include <algorithm>

#include "shared/packet_budget.h"

namespace ksl {
namespace {

// A zlib stream kept per thread and reset between uses: setting up level-1
// deflate costs more than compressing a typical small packet. Each reset
// clears the match hash table, so small inputs use a stream with a small one
// (memory level 4); the output is the same stream format at level 1.
class Deflater {
 public:
  explicit Deflater(int mem_level) {
    ok_ = deflateInit2(&z_, 1, Z_DEFLATED, MAX_WBITS, mem_level, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Deflater() {
    if (ok_) deflateEnd(&z_);
  }
  z_stream* Get() {
    if (!ok_ || deflateReset(&z_) != Z_OK) return nullptr;
    return &z_;
  }

 private:
  z_stream z_{};
  bool ok_ = false;
};

class Inflater {
 public:
  Inflater() { ok_ = inflateInit(&z_) == Z_OK; }
  ~Inflater() {
    if (ok_) inflateEnd(&z_);
  }
  z_stream* Get() {
    if (!ok_ || inflateReset(&z_) != Z_OK) return nullptr;
    return &z_;
  }

 private:
  z_stream z_{};
  bool ok_ = false;
};

// Inputs up to this size compress about as well with the small hash table.
constexpr size_t kSmallInput = 8 * 1024;

// Above this size the output buffer grows as it fills instead of being sized
// for the worst case up front.
constexpr size_t kGrowAbove = 1024 * 1024;

size_t ChunkOf(int chunk_size) { return static_cast<size_t>(std::clamp(chunk_size, 1, 65535)); }

bool Report(const ProgressFn& progress, int64_t position, int64_t total) {
  if (!progress) return true;
  bool cancel = false;
  progress(cancel, position, total);
  return !cancel;
}

}  // namespace

bool CompressStream(MemoryStream& source, MemoryStream& dest, int chunk_size, const ProgressFn& progress) {
  const size_t chunk = ChunkOf(chunk_size);
  const size_t total = source.Size();
  source.SetPosition(0);
  dest.Clear();
  thread_local Deflater small_deflater(4);
  thread_local Deflater deflater(8);
  z_stream* z = (total <= kSmallInput ? small_deflater : deflater).Get();
  if (z == nullptr) return false;
  if (!Report(progress, 0, static_cast<int64_t>(total))) return false;

  // Small inputs get room for their whole output at once. Large ones start
  // at a quarter of that and grow as deflate fills it: a reply of tens of
  // megabytes compresses to a fraction of itself, and room for the whole
  // bound would be touched (zero-filled) for nothing.
  std::string& out = dest.Bytes();
  const size_t bound = deflateBound(z, static_cast<uLong>(total)) + 16;
  out.resize(total <= kGrowAbove ? bound : bound / 4);
  z->next_out = reinterpret_cast<Bytef*>(out.data());
  z->avail_out = static_cast<uInt>(out.size());
  size_t done = 0;
  for (;;) {
    const size_t take = std::min(chunk, total - done);
    z->next_in = const_cast<Bytef*>(source.Data() + done);
    z->avail_in = static_cast<uInt>(take);
    done += take;
    const int flush = done == total ? Z_FINISH : Z_NO_FLUSH;
    int rc = Z_OK;
    for (;;) {
      rc = deflate(z, flush);
      if (rc == Z_STREAM_ERROR) break;
      if (flush == Z_FINISH ? rc == Z_STREAM_END : (z->avail_in == 0 && z->avail_out > 0)) break;
      if (z->avail_out == 0) {
        const size_t used = out.size();
        out.resize(std::max(used * 2, used + chunk));
        z->next_out = reinterpret_cast<Bytef*>(out.data() + used);
        z->avail_out = static_cast<uInt>(out.size() - used);
      } else if (rc != Z_OK) {
        break;  // no progress with room left: a broken stream
      }
    }
    if (rc == Z_STREAM_ERROR || (flush == Z_FINISH && rc != Z_STREAM_END)) {
      out.resize(z->total_out);
      return false;
    }
    if (take > 0 && !Report(progress, static_cast<int64_t>(done), static_cast<int64_t>(total))) {
      out.resize(z->total_out);
      return false;
    }
    if (flush == Z_FINISH) break;
  }
  out.resize(z->total_out);
  source.SetPosition(total);
  dest.SetPosition(0);
  return true;
}

InflateStatus Inflate(MemoryStream& source, MemoryStream& dest, int chunk_size, const ProgressFn& progress,
                      int64_t max_output, BudgetCharge* charge) {
  const size_t chunk = ChunkOf(chunk_size);
  const int64_t total = static_cast<int64_t>(source.Size());
  source.SetPosition(0);
  dest.Clear();
  thread_local Inflater inflater;
  z_stream* z = inflater.Get();
  if (z == nullptr) return InflateStatus::kDamaged;
  z->next_in = const_cast<Bytef*>(source.Data());
  z->avail_in = static_cast<uInt>(source.Size());
  if (!Report(progress, 0, total)) return InflateStatus::kCancelled;

  std::string& out = dest.Bytes();
  const auto grow_to = [&](int64_t size) {
    if (charge != nullptr && !charge->Grow(size - static_cast<int64_t>(out.size()))) return false;
    out.resize(static_cast<size_t>(size));
    return true;
  };
  // Typical packets inflate to a few times their size; grow from there.
  if (!grow_to(std::min<int64_t>(std::max<size_t>(source.Size() * 4, 1024), max_output))) {
    out.clear();
    return InflateStatus::kOverBudget;
  }
  size_t used = 0;
  InflateStatus status = InflateStatus::kOk;
  for (;;) {
    if (used == out.size()) {
      if (static_cast<int64_t>(used) >= max_output) {
        // Room is used up: one more byte of output means the limit is passed.
        unsigned char probe = 0;
        z->next_out = &probe;
        z->avail_out = 1;
        const int rc = inflate(z, Z_NO_FLUSH);
        status = (z->avail_out == 0)    ? InflateStatus::kTooLarge
                 : (rc == Z_STREAM_END) ? InflateStatus::kOk
                                        : InflateStatus::kDamaged;
        break;
      }
      // Grow geometrically, never zero-filling more than the next doubling.
      if (!grow_to(std::min<int64_t>(static_cast<int64_t>(out.size()) * 2, max_output))) {
        status = InflateStatus::kOverBudget;
        break;
      }
    }
    const size_t room = std::min(chunk, out.size() - used);
    z->next_out = reinterpret_cast<Bytef*>(out.data() + used);
    z->avail_out = static_cast<uInt>(room);
    const int rc = inflate(z, Z_NO_FLUSH);
    const size_t produced = room - z->avail_out;
    used += produced;
    if (!Report(progress, total - static_cast<int64_t>(z->avail_in), total)) {
      status = InflateStatus::kCancelled;
      break;
    }
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK || (produced == 0 && z->avail_in == 0)) {
      status = InflateStatus::kDamaged;  // corrupt, or the input ended early
      break;
    }
  }
  out.resize(used);
  dest.SetPosition(0);
  return status;
}

}  // namespace ksl
