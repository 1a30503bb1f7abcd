// Stream compression in the zlib stream format at level 1, fed in chunks.
//
// Thread safe: each thread keeps its own reusable compressor and
// decompressor, so small packets do not pay for setting up zlib each time.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>

#include "shared/streamdata.h"

namespace ksl {

// Called once before the first chunk and after each chunk with the position
// and total size of the source; setting `cancel` ends the work with failure.
using ProgressFn = std::function<void(bool& cancel, int64_t position, int64_t total)>;

// Compresses the whole source into the destination (left at position 0).
bool CompressStream(TMemoryStream& source, TMemoryStream& dest, int chunk_size,
                    const ProgressFn& progress = {});

enum class InflateStatus { kOk, kDamaged, kCancelled, kTooLarge, kOverBudget };

class BudgetCharge;

// Decompresses the whole source into the destination (left at position 0).
// Output beyond max_output stops the work with kTooLarge before it is stored.
// With a charge, every growth of the destination is taken from it first; no
// room stops the work with kOverBudget.
InflateStatus Inflate(TMemoryStream& source, TMemoryStream& dest, int chunk_size,
                      const ProgressFn& progress = {},
                      int64_t max_output = std::numeric_limits<int64_t>::max(),
                      BudgetCharge* charge = nullptr);

inline bool DecompressStream(TMemoryStream& source, TMemoryStream& dest, int chunk_size,
                             const ProgressFn& progress = {}) {
  return Inflate(source, dest, chunk_size, progress) == InflateStatus::kOk;
}

}  // namespace ksl
