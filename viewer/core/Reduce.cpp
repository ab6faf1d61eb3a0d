/*
 * Reduces sorted samples to pixel columns and finds joined stretches of samples. ReduceMinMax
 * finds the samples inside [t0, t1) with binary searches, then walks columns: partition_point
 * finds each column's end, and a long column uses the precomputed BuildBlocks minima and maxima 16
 * samples at a time. Joins and FindRuns apply the same kMaxJoinSeconds gap rule that joinPrev
 * uses.
 */
#include "viewer/core/Reduce.h"

#include <algorithm>
#include <cmath>

namespace qmp {

void ReduceMinMax(const uint32_t* times, const float* values, size_t begin, size_t end, double t0, double t1,
                  int width, std::vector<PixelBin>& out, const std::vector<Block>* blocks) {
    // out is resized and zeroed even on the early return, so empty columns read count 0.
    out.assign(width > 0 ? static_cast<size_t>(width) : 0, PixelBin{});
    if (width <= 0 || !(t1 > t0) || begin >= end) return;
    const double scale = width / (t1 - t0);
    auto binOf = [&](uint32_t t) {
        // Truncates toward the left column; t1 itself would give width, so it is clamped. Example:
        // width 100 over [0, 50) gives scale 2, so t = 49 falls in column 98.
        const long c = static_cast<long>((t - t0) * scale);
        return c >= width ? width - 1 : c;
    };
    // Each column's samples are found by a binary search on the sorted times;
    // the scan inside a column is then a plain loop over contiguous floats.
    const uint32_t* lo =
        std::lower_bound(times + begin, times + end, t0, [](uint32_t a, double b) { return a < b; });
    const uint32_t* hi = std::lower_bound(lo, times + end, t1, [](uint32_t a, double b) { return a < b; });
    const uint32_t* s = lo;
    for (long c = 0; c < width && s < hi; ++c) {
        // Jumps straight to the column of the next sample, skipping empty columns.
        if (binOf(*s) > c) c = binOf(*s);  // skip empty columns at once
        // binOf never decreases over sorted times, so partition_point can find the column's end.
        const uint32_t* e = std::partition_point(s, hi, [&](uint32_t t) { return binOf(t) <= c; });
        const size_t a = static_cast<size_t>(s - times), z = static_cast<size_t>(e - times);
        // Locals rather than the bin itself: they stay in registers.
        int count = 0;
        float mn = 0, mx = 0;
        size_t firstIndex = 0;
        size_t i = a;
        for (; i < z && count == 0; ++i) {  // the first finite value
            if (!std::isfinite(values[i])) continue;
            mn = mx = values[i];
            firstIndex = i;
            count = 1;
        }
        // Blocks are used only with at least two blocks' worth left. The loop below first scans up
        // to a block boundary sample by sample.
        if (blocks && z - i >= 2 * kBlockSize) {
            for (; i < z && i % kBlockSize != 0; ++i) {
                const float v = values[i];
                if (!std::isfinite(v)) continue;
                mn = v < mn ? v : mn;
                mx = v > mx ? v : mx;
                ++count;
            }
            for (; i + kBlockSize <= z && i / kBlockSize < blocks->size(); i += kBlockSize) {
                const Block& k = (*blocks)[i / kBlockSize];
                // A block with no finite value is skipped; its min and max were never set.
                if (!k.finite) continue;
                mn = k.min < mn ? k.min : mn;
                mx = k.max > mx ? k.max : mx;
                count += static_cast<int>(k.finite);
            }
        }
        for (; i < z; ++i) {
            const float v = values[i];
            if (!std::isfinite(v)) continue;
            mn = v < mn ? v : mn;
            mx = v > mx ? v : mx;
            ++count;
        }
        if (count) {
            PixelBin& b = out[static_cast<size_t>(c)];
            b.count = count;
            b.min = mn;
            b.max = mx;
            b.firstIndex = firstIndex;
            b.first = values[firstIndex];
            // The previous sample may lie in an earlier column or before t0; only index begin
            // itself has no predecessor.
            b.joinPrev = firstIndex > begin && std::isfinite(values[firstIndex - 1]) &&
                         times[firstIndex] - times[firstIndex - 1] <= kMaxJoinSeconds;
            size_t j = z;
            // Scans back to the last finite value; values[firstIndex] is finite, so it stops there
            // at worst.
            while (j-- > firstIndex)
                if (std::isfinite(values[j])) break;
            b.lastIndex = j;
            b.last = values[j];
        }
        s = e;
    }
}

std::vector<Block> BuildBlocks(const float* values, size_t n) {
    std::vector<Block> blocks(n / kBlockSize);  // whole blocks only: a growing tail is scanned
    for (size_t k = 0; k < blocks.size(); ++k) {
        Block& b = blocks[k];
        const size_t end = (k + 1) * kBlockSize;
        for (size_t i = k * kBlockSize; i < end; ++i) {
            const float v = values[i];
            if (!std::isfinite(v)) continue;
            // The first finite value seeds min and max, so a block's zeros never count as values.
            if (b.finite == 0) {
                b.min = b.max = v;
            } else {
                b.min = v < b.min ? v : b.min;
                b.max = v > b.max ? v : b.max;
            }
            ++b.finite;
        }
    }
    return blocks;
}

bool Joins(const uint32_t* times, const float* values, size_t i) {
    return i > 0 && std::isfinite(values[i]) && std::isfinite(values[i - 1]) &&
           times[i] - times[i - 1] <= kMaxJoinSeconds;
}

std::vector<Run> FindRuns(const uint32_t* times, const float* values, size_t begin, size_t end, bool onOnly) {
    std::vector<Run> runs;
    bool open = false;
    for (size_t i = begin; i < end; ++i) {
        const float v = values[i];
        // onOnly also needs v >= 0.5. A missing or off record closes the run even when the next
        // record is one second later.
        const bool in = std::isfinite(v) && (!onOnly || v >= 0.5f);
        if (!in) {
            open = false;
            continue;
        }
        // A run grows only while the gap to its last second is at most kMaxJoinSeconds.
        if (open && times[i] - runs.back().endTime <= kMaxJoinSeconds) {
            runs.back().endTime = times[i];
            runs.back().last = i;
        } else {
            runs.push_back(Run{times[i], times[i], i, i});
            open = true;
        }
    }
    return runs;
}

}  // namespace qmp
