#pragma once
// The daily measurement log file "YYYY-MM-DD.qmp": byte layout, value types and
// pure encode/decode to and from little-endian bytes. No Qt and no link code
// here (only the register map's and the alarm table's constants), so the
// viewer can read files with this header alone (target log_format).
//
// Layout: 64-byte header, 41 column descriptors of 114 bytes, then records of
// 332 bytes, oldest first. Several header fields sit at odd offsets, so every
// field is copied byte by byte; nothing is cast to a packed struct.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "link/AlarmTable.h"
#include "link/AtsRegisters.h"

namespace LogFormat {

// --- sizes and offsets ---
constexpr size_t kHeaderSize = 64;
constexpr size_t kDescriptorSize = 114;
constexpr uint32_t kColumnCount = 41;
constexpr size_t kSlotSize = 8;
constexpr size_t kRecordSize = 4 + kColumnCount * kSlotSize;                  // 332
constexpr size_t kDataOffset = kHeaderSize + kColumnCount * kDescriptorSize;  // 4738
// The model code of the controller that the log comes from.
constexpr uint16_t kDeviceCode = AtsRegisters::kDeviceCode;
constexpr char kMagic[6] = {'q', 'm', 'P', 'l', 'o', 't'};
static_assert(kRecordSize == 332 && kDataOffset == 4738);

// Header field offsets.
namespace HeaderOfs {
constexpr size_t kMagic = 0;            // 6 bytes ASCII, no terminator
constexpr size_t kDevice = 6;           // u16
constexpr size_t kDay = 8;              // u16
constexpr size_t kMonth = 10;           // u16
constexpr size_t kYear = 12;            // u16
constexpr size_t kDescriptorSize = 14;  // u32
constexpr size_t kColumnCount = 18;     // u32
constexpr size_t kHeaderSize = 22;      // u32
constexpr size_t kRecordSize = 26;      // u32
constexpr size_t kDataOffset = 30;      // u32
constexpr size_t kReserved = 34;        // 30 bytes, zero
constexpr size_t kReservedSize = 30;
}  // namespace HeaderOfs

// Descriptor field offsets.
namespace DescriptorOfs {
constexpr size_t kType = 0;   // u16
constexpr size_t kName = 2;   // 48 UTF-16LE units
constexpr size_t kUnit = 98;  // 8 UTF-16LE units
}  // namespace DescriptorOfs

constexpr size_t kNameUnits = 48;  // 47 units and the terminating zero
constexpr size_t kUnitUnits = 8;   // 7 units and the terminating zero
// Stored instead of a name or unit text that does not fit.
constexpr const char16_t* kNameFallback = u"name";
constexpr const char16_t* kUnitFallback = u"name2";

// Record: time of day at 0, value of column k in the 8-byte slot at SlotOffset(k).
constexpr size_t kRecordTimeOffset = 0;
constexpr size_t SlotOffset(size_t column) {
    return 4 + kSlotSize * column;
}

// Column type codes.
enum ColumnType : uint16_t {
    kTypeFlag = 0,     // one byte, 0 or 1
    kTypeUInt32 = 6,   // unsigned 32-bit in the first 4 bytes
    kTypeFloat32 = 10  // IEEE 754 single in the first 4 bytes
};

// --- value types ---
struct LogHeader {
    std::array<char, 6> magic{kMagic[0], kMagic[1], kMagic[2], kMagic[3], kMagic[4], kMagic[5]};
    uint16_t device = kDeviceCode;
    uint16_t day = 0;
    uint16_t month = 0;
    uint16_t year = 0;
    uint32_t descriptorSize = kDescriptorSize;
    uint32_t columnCount = kColumnCount;
    uint32_t headerSize = kHeaderSize;
    uint32_t recordSize = kRecordSize;
    uint32_t dataOffset = kDataOffset;
    std::array<uint8_t, HeaderOfs::kReservedSize> reserved{};

    // The header a new file of that date gets.
    static LogHeader ForDate(unsigned year, unsigned month, unsigned day);
    bool operator==(const LogHeader&) const = default;
};

struct ColumnDescriptor {
    uint16_t type = kTypeFlag;
    std::array<char16_t, kNameUnits> name{};  // NUL-terminated, rest zero
    std::array<char16_t, kUnitUnits> unit{};  // NUL-terminated, rest zero

    // Applies the fall-backs: a name of 48 units or more becomes "name", a unit
    // of 8 units or more becomes "name2".
    static ColumnDescriptor Make(uint16_t type, std::u16string_view name, std::u16string_view unit);
    std::u16string Name() const;  // up to the first NUL
    std::u16string Unit() const;
    bool operator==(const ColumnDescriptor&) const = default;
};

struct LogRecord {
    uint32_t timeOfDay = 0;  // seconds since local midnight
    // The 8-byte slot of each column ("slots" is a Qt keyword macro).
    std::array<std::array<uint8_t, kSlotSize>, kColumnCount> values{};

    // Store into column k's slot; the rest of the slot stays zero.
    void SetUInt(size_t k, uint32_t v);
    void SetFloat(size_t k, float v);
    void SetFlag(size_t k, bool v);
    // Read column k's slot as the given type.
    uint32_t GetUInt(size_t k) const;
    float GetFloat(size_t k) const;
    bool GetFlag(size_t k) const;  // first byte non-zero
    // The value as a number, read as the type code says (unknown codes read as u32).
    double Value(size_t k, uint16_t type) const;
    bool operator==(const LogRecord&) const = default;
};

using HeaderBytes = std::array<uint8_t, kHeaderSize>;
using DescriptorBytes = std::array<uint8_t, kDescriptorSize>;
using RecordBytes = std::array<uint8_t, kRecordSize>;

// --- encode / decode (pure; data must hold at least the stated size) ---
HeaderBytes EncodeHeader(const LogHeader& h);
LogHeader DecodeHeader(const uint8_t* data);  // 64 bytes
DescriptorBytes EncodeDescriptor(const ColumnDescriptor& d);
ColumnDescriptor DecodeDescriptor(const uint8_t* data);  // 114 bytes
RecordBytes EncodeRecord(const LogRecord& r);
LogRecord DecodeRecord(const uint8_t* data);  // 332 bytes

// False when fewer than 64 bytes are given.
bool DecodeHeader(const uint8_t* data, size_t size, LogHeader& out);

// --- validity and the cut back to whole records ---
// A file whose first 64 bytes were read as h and whose length is fileLength is
// valid when: magic "qmPlot", device code 25, descriptor size 114, column count
// 41; record size == column count * 8 + 4; data offset at least 4738 (so
// records never overwrite the header or the descriptors); fileLength >= data
// offset. The header size and the date are not examined.
bool IsValidHeader(const LogHeader& h, uint64_t fileLength);
// What a writer appends to: a valid header whose header size is 64 and whose
// data offset is 4738, as every writer makes them. A changed header-size or
// data-offset byte would have the writer cut the file to a shifted grid and
// make every earlier record unreadable, so such a file is set aside as
// damaged instead. The date is not examined.
bool IsAppendableHeader(const LogHeader& h, uint64_t fileLength);
// Length of the file cut back to whole records, with the header's own record
// size and data offset: dataOffset + floor((len - dataOffset) / recordSize) * recordSize.
// Only meaningful for a valid header; returns fileLength unchanged otherwise.
uint64_t WholeRecordsLength(const LogHeader& h, uint64_t fileLength);
// Number of whole records in a valid file of that length (0 for an invalid one).
uint64_t RecordCount(const LogHeader& h, uint64_t fileLength);
// Byte offset of record i.
inline uint64_t RecordOffset(const LogHeader& h, uint64_t i) {
    return h.dataOffset + i * uint64_t(h.recordSize);
}

// --- columns ---
// The reading a column is built from.
enum class Source : uint8_t {
    PhaseVoltage,  // an input's phase to neutral voltage; index: phase 0..2
    LineVoltage,   // an input's voltage between phases; index: L1-L2, L2-L3, L3-L1
    Frequency,     // an input's frequency
    Relay,         // a relay output; index: its bit of the relay word
    Alarm,         // an input's alarm item; index: the item (Alarm::Item)
    Battery,       // the battery voltage, 0 without a battery
};

// Bits of the controller's relay word.
namespace RelayBit {
constexpr uint8_t kInput1 = 0, kInput2 = 1, kGenerator = 2, kBattery = 3;
}

struct ColumnDef {
    const char16_t* nameKey;  // language key of the name the file stores
    uint16_t type;
    const char16_t* unitKey;  // "DB_V", "DB_HZ" or null (empty unit)
    const char* key;          // the column's stable name where the logger publishes it
    Source source;
    uint8_t input;  // 1 or 2 for an input's readings and alarms, else 0
    uint8_t index;
};

// The record, in file order. A new row is a new file format: panels and
// viewers built before it set such files aside as damaged or refuse them.
// clang-format off
inline constexpr std::array<ColumnDef, kColumnCount> kColumns = {{
    {u"DB_PARAM_00", kTypeUInt32, u"DB_V", "in1_u_l1", Source::PhaseVoltage, 1, 0},
    {u"DB_PARAM_01", kTypeUInt32, u"DB_V", "in1_u_l2", Source::PhaseVoltage, 1, 1},
    {u"DB_PARAM_02", kTypeUInt32, u"DB_V", "in1_u_l3", Source::PhaseVoltage, 1, 2},
    {u"DB_PARAM_03", kTypeUInt32, u"DB_V", "in1_u_l1_l2", Source::LineVoltage, 1, 0},
    {u"DB_PARAM_04", kTypeUInt32, u"DB_V", "in1_u_l2_l3", Source::LineVoltage, 1, 1},
    {u"DB_PARAM_05", kTypeUInt32, u"DB_V", "in1_u_l3_l1", Source::LineVoltage, 1, 2},
    {u"DB_PARAM_06", kTypeFloat32, u"DB_HZ", "in1_frequency", Source::Frequency, 1, 0},
    {u"DB_PARAM_07", kTypeFlag, nullptr, "in1_relay", Source::Relay, 0, RelayBit::kInput1},
    {u"DB_PARAM_08", kTypeFlag, nullptr, "in1_voltage_high", Source::Alarm, 1, Alarm::kOverVoltage},
    {u"DB_PARAM_09", kTypeFlag, nullptr, "in1_voltage_low", Source::Alarm, 1, Alarm::kUnderVoltage},
    {u"DB_PARAM_10", kTypeFlag, nullptr, "in1_phase_loss", Source::Alarm, 1, Alarm::kPhaseLoss},
    {u"DB_PARAM_11", kTypeFlag, nullptr, "in1_phase_sequence", Source::Alarm, 1, Alarm::kPhaseSequence},
    {u"DB_PARAM_12", kTypeFlag, nullptr, "in1_frequency_high", Source::Alarm, 1, Alarm::kFrequencyHigh},
    {u"DB_PARAM_13", kTypeFlag, nullptr, "in1_frequency_low", Source::Alarm, 1, Alarm::kFrequencyLow},
    {u"DB_PARAM_14", kTypeFlag, nullptr, "in1_imbalance", Source::Alarm, 1, Alarm::kImbalance},
    {u"DB_PARAM_15", kTypeFlag, nullptr, "in1_phases_shorted", Source::Alarm, 1, Alarm::kPhasesShorted},
    {u"DB_PARAM_16", kTypeFlag, nullptr, "in1_contactor_close_failed", Source::Alarm, 1, Alarm::kContactorNotClosed},
    {u"DB_PARAM_17", kTypeFlag, nullptr, "in1_contactor_open_failed", Source::Alarm, 1, Alarm::kContactorNotOpened},
    {u"DB_PARAM_18", kTypeUInt32, u"DB_V", "in2_u_l1", Source::PhaseVoltage, 2, 0},
    {u"DB_PARAM_19", kTypeUInt32, u"DB_V", "in2_u_l2", Source::PhaseVoltage, 2, 1},
    {u"DB_PARAM_20", kTypeUInt32, u"DB_V", "in2_u_l3", Source::PhaseVoltage, 2, 2},
    {u"DB_PARAM_21", kTypeUInt32, u"DB_V", "in2_u_l1_l2", Source::LineVoltage, 2, 0},
    {u"DB_PARAM_22", kTypeUInt32, u"DB_V", "in2_u_l2_l3", Source::LineVoltage, 2, 1},
    {u"DB_PARAM_23", kTypeUInt32, u"DB_V", "in2_u_l3_l1", Source::LineVoltage, 2, 2},
    {u"DB_PARAM_24", kTypeFloat32, u"DB_HZ", "in2_frequency", Source::Frequency, 2, 0},
    {u"DB_PARAM_25", kTypeFlag, nullptr, "in2_relay", Source::Relay, 0, RelayBit::kInput2},
    {u"DB_PARAM_26", kTypeFlag, nullptr, "in2_voltage_high", Source::Alarm, 2, Alarm::kOverVoltage},
    {u"DB_PARAM_27", kTypeFlag, nullptr, "in2_voltage_low", Source::Alarm, 2, Alarm::kUnderVoltage},
    {u"DB_PARAM_28", kTypeFlag, nullptr, "in2_phase_loss", Source::Alarm, 2, Alarm::kPhaseLoss},
    {u"DB_PARAM_29", kTypeFlag, nullptr, "in2_phase_sequence", Source::Alarm, 2, Alarm::kPhaseSequence},
    {u"DB_PARAM_30", kTypeFlag, nullptr, "in2_frequency_high", Source::Alarm, 2, Alarm::kFrequencyHigh},
    {u"DB_PARAM_31", kTypeFlag, nullptr, "in2_frequency_low", Source::Alarm, 2, Alarm::kFrequencyLow},
    {u"DB_PARAM_32", kTypeFlag, nullptr, "in2_imbalance", Source::Alarm, 2, Alarm::kImbalance},
    {u"DB_PARAM_33", kTypeFlag, nullptr, "in2_phases_shorted", Source::Alarm, 2, Alarm::kPhasesShorted},
    {u"DB_PARAM_34", kTypeFlag, nullptr, "in2_contactor_close_failed", Source::Alarm, 2, Alarm::kContactorNotClosed},
    {u"DB_PARAM_35", kTypeFlag, nullptr, "in2_contactor_open_failed", Source::Alarm, 2, Alarm::kContactorNotOpened},
    {u"DB_PARAM_36", kTypeFlag, nullptr, "in2_generator_start_failed", Source::Alarm, 2, Alarm::kGeneratorNotStarted},
    {u"DB_PARAM_37", kTypeFlag, nullptr, "in2_generator_stop_failed", Source::Alarm, 2, Alarm::kGeneratorNotStopped},
    {u"DB_PARAM_38", kTypeFloat32, u"DB_V", "battery_voltage", Source::Battery, 0, 0},
    {u"DB_PARAM_39", kTypeFlag, nullptr, "generator_relay", Source::Relay, 0, RelayBit::kGenerator},
    {u"DB_PARAM_40", kTypeFlag, nullptr, "battery_relay", Source::Relay, 0, RelayBit::kBattery},
}};
// clang-format on

// The type a column's reading is stored as.
constexpr uint16_t TypeOf(Source s) {
    switch (s) {
        case Source::PhaseVoltage:
        case Source::LineVoltage:
            return kTypeUInt32;
        case Source::Frequency:
        case Source::Battery:
            return kTypeFloat32;
        case Source::Relay:
        case Source::Alarm:
            return kTypeFlag;
    }
    return kTypeFlag;
}

// The column of a reading. In a constant expression, a reading the record does
// not hold stops the build.
constexpr size_t ColumnOf(Source source, int input, int index = 0) {
    for (size_t k = 0; k < kColumnCount; ++k)
        if (kColumns[k].source == source && kColumns[k].input == input && kColumns[k].index == index)
            return k;
    throw "the log record has no such column";
}

namespace detail {
constexpr bool ColumnsAreSound() {
    for (size_t k = 0; k < kColumnCount; ++k) {
        const ColumnDef& c = kColumns[k];
        if (!c.nameKey || !c.key || c.type != TypeOf(c.source)) return false;
        for (size_t j = 0; j < k; ++j) {
            const ColumnDef& o = kColumns[j];
            if ((o.source == c.source && o.input == c.input && o.index == c.index) ||
                std::string_view(o.key) == c.key)
                return false;
        }
    }
    return true;
}
}  // namespace detail
// Every row filled and stored as its reading's type; each reading and key once.
static_assert(detail::ColumnsAreSound());

// Seconds since midnight: h * 3600 + m * 60 + s.
constexpr uint32_t TimeOfDay(unsigned h, unsigned m, unsigned s) {
    return h * 3600u + m * 60u + s;
}

// folder + "YYYY-MM-DD.qmp" ("%s%04u-%02u-%02u.qmp"); the folder ends with "/".
std::u16string FileName(std::u16string_view folder, unsigned year, unsigned month, unsigned day);

}  // namespace LogFormat
