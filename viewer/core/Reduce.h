#pragma once
// Reduction of a series to what a screen of `width` pixel columns can show: per
// column the smallest, largest, first and last value. Drawing a vertical line per
// column plus the joins between columns gives the same picture as drawing every
// sample, at a cost bounded by the samples in view rather than by the pixels.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qmp {

// Samples more than this many seconds apart are not joined: missing seconds show
// as a gap.
constexpr uint32_t kMaxJoinSeconds = 1;

struct PixelBin {
    int count = 0;  // finite samples in the column
    float min = 0, max = 0;
    float first = 0, last = 0;
    size_t firstIndex = 0, lastIndex = 0;
    // The first sample here continues the previous finite sample without a gap.
    bool joinPrev = false;
};

// Min/max of fixed blocks of samples, so that a pixel column holding many
// samples is reduced block by block instead of sample by sample.
constexpr size_t kBlockSize = 16;
struct Block {
    float min = 0, max = 0;
    uint32_t finite = 0;  // finite samples in the block
};
// The whole blocks of values[0, n): block k covers [k * kBlockSize, (k + 1) * kBlockSize).
std::vector<Block> BuildBlocks(const float* values, size_t n);

// Reduces samples [begin, end) of times/values (times non-decreasing) to width
// columns spanning [t0, t1) seconds. Samples outside [t0, t1) are ignored;
// NaN and infinite values count as missing. out is resized to width.
// blocks, when given, must be BuildBlocks of the same values (any length:
// blocks past its end are not used); the result is the same without them.
void ReduceMinMax(const uint32_t* times, const float* values, size_t begin, size_t end, double t0, double t1,
                  int width, std::vector<PixelBin>& out, const std::vector<Block>* blocks = nullptr);

// Pixel column of time t in a view of width columns over [t0, t1).
inline int ColumnOf(double t, double t0, double t1, int width) {
    double x = (t - t0) / (t1 - t0) * width;
    if (x < 0) return -1;
    if (x >= width) return width;
    return static_cast<int>(x);
}

// Whether sample i continues sample i - 1 (finite values, no missing second).
bool Joins(const uint32_t* times, const float* values, size_t i);

// A stretch of consecutive seconds [startTime, endTime] (record indices
// [first, last]) in which a flag is on, or in which records exist at all.
struct Run {
    uint32_t startTime, endTime;
    size_t first, last;
    bool operator==(const Run&) const = default;
};

// Runs of records present (onOnly false) or of records with value >= 0.5
// (onOnly true), among records [begin, end).
std::vector<Run> FindRuns(const uint32_t* times, const float* values, size_t begin, size_t end, bool onOnly);

}  // namespace qmp
