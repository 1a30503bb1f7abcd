/*
 * Implements the in-memory pipe as two shared channels, each a mutex-guarded byte queue with a
 * closed flag and a condition variable. One end's out channel is the other end's in channel. Write
 * appends under the lock and wakes readers. ReadExact waits and drains pieces until n bytes are
 * copied. Close marks both channels, so the peer still reads any buffered bytes before seeing
 * kClosed.
 */
#include "shared/transport.h"

#include <algorithm>
#include <chrono>

namespace ksl {

PipeTransport::~PipeTransport() { Close(); }

std::pair<std::unique_ptr<PipeTransport>, std::unique_ptr<PipeTransport>> PipeTransport::MakePair() {
  auto a_to_b = std::make_shared<Channel>();
  auto b_to_a = std::make_shared<Channel>();
  // The channels cross: a writes into a_to_b, which b reads.
  std::unique_ptr<PipeTransport> a(new PipeTransport(b_to_a, a_to_b));
  std::unique_ptr<PipeTransport> b(new PipeTransport(a_to_b, b_to_a));
  return {std::move(a), std::move(b)};
}

bool PipeTransport::Connected() const { return !closed_; }

void PipeTransport::Close() {
  closed_ = true;
  // Marking in_ wakes a reader blocked on this end, and marking out_ makes the peer's writes fail.
  for (auto* channel : {in_.get(), out_.get()}) {
    std::scoped_lock lock(channel->mutex);
    channel->closed = true;
    channel->ready.notify_all();
  }
}

IoStatus PipeTransport::Write(const void* data, size_t n) {
  std::scoped_lock lock(out_->mutex);
  if (out_->closed) return IoStatus::kClosed;
  const char* p = static_cast<const char*>(data);
  out_->data.insert(out_->data.end(), p, p + n);
  out_->ready.notify_all();
  return IoStatus::kOk;
}

IoStatus PipeTransport::ReadExact(void* out, size_t n) {
  char* p = static_cast<char*>(out);
  std::unique_lock lock(in_->mutex);
  while (n > 0) {
    const auto has_data = [&] { return !in_->data.empty() || in_->closed; };
    if (read_timeout_ms_ > 0) {
      // The time-out restarts for each piece, not the whole read. Bytes already copied stay taken
      // from the queue.
      if (!in_->ready.wait_for(lock, std::chrono::milliseconds(read_timeout_ms_), has_data)) {
        return IoStatus::kTimeout;
      }
    } else {
      in_->ready.wait(lock, has_data);
    }
    // Woken with an empty queue means the queue was closed, and every buffered byte was delivered
    // first.
    if (in_->data.empty()) {
      closed_ = true;
      return IoStatus::kClosed;
    }
    const size_t take = std::min(n, in_->data.size());
    std::copy_n(in_->data.begin(), take, p);
    in_->data.erase(in_->data.begin(), in_->data.begin() + static_cast<std::ptrdiff_t>(take));
    p += take;
    n -= take;
  }
  return IoStatus::kOk;
}

}  // namespace ksl
