#pragma once
// One day of the measurement log as the viewer holds it: the file's own column
// descriptions, the record times sorted by time of day, and the values column by
// column (the exact stored word for export, a float for drawing).
#include <cstdint>
#include <string>
#include <vector>

namespace qmp {

constexpr uint16_t kTypeFlag = 0;
constexpr uint16_t kTypeUInt32 = 6;
constexpr uint16_t kTypeFloat32 = 10;
constexpr uint32_t kSecondsPerDay = 86400;

struct ColumnInfo {
    uint16_t typeCode = 0;
    std::u16string name;
    std::u16string unit;
    // False for a type code the viewer does not know: the column is neither
    // drawn nor exported.
    bool Known() const {
        return typeCode == kTypeFlag || typeCode == kTypeUInt32 || typeCode == kTypeFloat32;
    }
};

// Something the user should know about the file; texts are made by NoteText().
enum class NoteKind {
    CannotOpen,         // a = errno
    TooShort,           // a = file size
    NotALog,            // the magic is wrong
    BadLayout,          // header numbers do not describe a readable file
    DeviceCode,         // a = device code found
    DescriptorsCut,     // a = columns expected, b = bytes present after the header
    PartialRecord,      // a = bytes of an incomplete last record left out
    BadTimes,           // a = records with a time of day of 24:00 or more, left out
    UnknownType,        // a = column number (from 1), b = type code
    TooManyRecords,     // a = records shown (the rest of the file is left out)
    OutOfOrder,         // a = records whose time went back (shown sorted by time)
    Replaced,           // the file was replaced or shortened and has been read again
    NextDay,            // a = records written after midnight, left to the next day
    FromDayBefore,      // a = records of this day found in the day before's file
    CompressedDamaged,  // a = bytes of the day that could be decompressed (the rest is lost)
};

struct Note {
    NoteKind kind;
    uint64_t a = 0;
    uint64_t b = 0;
    bool operator==(const Note&) const = default;
};

struct LogDay {
    // From the header; date fields as stored (may be nonsense in a foreign file).
    uint16_t deviceCode = 0;
    uint16_t day = 0, month = 0, year = 0;
    std::vector<ColumnInfo> columns;

    // Record times (seconds since local midnight), non-decreasing.
    std::vector<uint32_t> times;
    // raw[c][i]: the 32-bit word stored for column c in record i (flag: the byte).
    std::vector<std::vector<uint32_t>> raw;
    // plot[c][i]: the same value as a float, for drawing and reduction.
    std::vector<std::vector<float>> plot;

    std::vector<Note> notes;

    size_t Count() const { return times.size(); }
    bool Empty() const { return times.empty(); }
    void Clear() { *this = LogDay(); }

    // The value of column c in record i as the float drawn.
    static float ToPlot(uint16_t typeCode, uint32_t word);

    // First record index with time >= t, and first with time > t.
    size_t LowerBound(double t) const;
    size_t UpperBound(double t) const;
    // Index of the record at time second (the last one when several), or -1.
    long IndexAt(uint32_t second) const;
};

// "HH:MM:SS" of a time of day.
std::string TimeText(uint32_t secondsOfDay);

}  // namespace qmp
