/*
 * Turns the day-log value types into little-endian bytes and back, and checks a decoded header
 * against a file's length. Put16/Put32 and Get16/Get32 move every field at its offset one byte at
 * a time, so the result depends neither on the host's byte order nor on struct packing. Text goes
 * in through CopyText, which zero-fills and keeps a terminator, and comes out through TextOf,
 * which stops at the first zero. IsValidHeader gates RecordCount and WholeRecordsLength, so a
 * header that fails it yields no records and an unchanged length.
 */
#include "log/LogFormat.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace LogFormat {
namespace {

// Low byte first: Put16(p, 0x1234) stores 0x34 at p[0] and 0x12 at p[1].
void Put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint16_t Get16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Counts units up to the first NUL, or the whole view when there is none, so u"V\0x" counts as 1.
size_t Units(std::u16string_view s) {
    size_t n = s.find(u'\0');
    return n == std::u16string_view::npos ? s.size() : n;
}

// Zero-fills the whole array first so every unit after the text is zero, then copies at most N - 1
// units, which keeps the last unit as the terminator: with N = 8, a 10-unit source keeps 7. Make
// already swaps over-long text for the fall-back, so this cut never applies there.
template <size_t N>
void CopyText(std::array<char16_t, N>& dst, std::u16string_view src) {
    dst.fill(0);
    size_t n = std::min(Units(src), N - 1);
    for (size_t i = 0; i < n; ++i) dst[i] = src[i];
}

// Stops at the first zero or at N, so a decoded array with no terminator still gives at most N
// units.
template <size_t N>
std::u16string TextOf(const std::array<char16_t, N>& a) {
    size_t n = 0;
    while (n < N && a[n] != 0) ++n;
    return std::u16string(a.data(), n);
}

}  // namespace

// Only the date differs from the member defaults; each value is narrowed to 16 bits.
LogHeader LogHeader::ForDate(unsigned year, unsigned month, unsigned day) {
    LogHeader h;
    h.year = uint16_t(year);
    h.month = uint16_t(month);
    h.day = uint16_t(day);
    return h;
}

// The check is >= because the last unit must stay free for the terminator: a 48-unit name becomes
// kNameFallback, while a 47-unit name is stored whole.
ColumnDescriptor ColumnDescriptor::Make(uint16_t type, std::u16string_view name, std::u16string_view unit) {
    ColumnDescriptor d;
    d.type = type;
    CopyText(d.name, Units(name) >= kNameUnits ? std::u16string_view(kNameFallback) : name);
    CopyText(d.unit, Units(unit) >= kUnitUnits ? std::u16string_view(kUnitFallback) : unit);
    return d;
}

std::u16string ColumnDescriptor::Name() const {
    return TextOf(name);
}
std::u16string ColumnDescriptor::Unit() const {
    return TextOf(unit);
}

// at() throws std::out_of_range for k >= 41, so a bad column is caught before the unchecked
// values[k]. The slot is cleared before the value goes into its first four bytes.
void LogRecord::SetUInt(size_t k, uint32_t v) {
    values.at(k).fill(0);
    Put32(values[k].data(), v);
}
// memcpy copies the float's bit pattern into an integer, and Put32 then stores it low byte first:
// 1.0f (bits 0x3F800000) becomes 00 00 80 3F.
void LogRecord::SetFloat(size_t k, float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    SetUInt(k, bits);
}
void LogRecord::SetFlag(size_t k, bool v) {
    values.at(k).fill(0);
    values[k][0] = v ? 1 : 0;
}
uint32_t LogRecord::GetUInt(size_t k) const {
    return Get32(values.at(k).data());
}
float LogRecord::GetFloat(size_t k) const {
    uint32_t bits = GetUInt(k);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
bool LogRecord::GetFlag(size_t k) const {
    return values.at(k)[0] != 0;
}
// Any type code other than flag and float, known or not, reads the first four bytes as u32.
double LogRecord::Value(size_t k, uint16_t type) const {
    switch (type) {
        case kTypeFlag:
            return GetFlag(k) ? 1.0 : 0.0;
        case kTypeFloat32:
            return GetFloat(k);
        default:
            return GetUInt(k);
    }
}

// Starts from 64 zero bytes. The u32 fields at offsets 14 to 30 are not four-byte aligned, so each
// one goes through Put32.
HeaderBytes EncodeHeader(const LogHeader& h) {
    HeaderBytes b{};
    std::memcpy(b.data() + HeaderOfs::kMagic, h.magic.data(), 6);
    Put16(b.data() + HeaderOfs::kDevice, h.device);
    Put16(b.data() + HeaderOfs::kDay, h.day);
    Put16(b.data() + HeaderOfs::kMonth, h.month);
    Put16(b.data() + HeaderOfs::kYear, h.year);
    Put32(b.data() + HeaderOfs::kDescriptorSize, h.descriptorSize);
    Put32(b.data() + HeaderOfs::kColumnCount, h.columnCount);
    Put32(b.data() + HeaderOfs::kHeaderSize, h.headerSize);
    Put32(b.data() + HeaderOfs::kRecordSize, h.recordSize);
    Put32(b.data() + HeaderOfs::kDataOffset, h.dataOffset);
    std::memcpy(b.data() + HeaderOfs::kReserved, h.reserved.data(), HeaderOfs::kReservedSize);
    return b;
}

// Reads 64 bytes from p with no length check; the sized overload below adds one.
LogHeader DecodeHeader(const uint8_t* p) {
    LogHeader h;
    std::memcpy(h.magic.data(), p + HeaderOfs::kMagic, 6);
    h.device = Get16(p + HeaderOfs::kDevice);
    h.day = Get16(p + HeaderOfs::kDay);
    h.month = Get16(p + HeaderOfs::kMonth);
    h.year = Get16(p + HeaderOfs::kYear);
    h.descriptorSize = Get32(p + HeaderOfs::kDescriptorSize);
    h.columnCount = Get32(p + HeaderOfs::kColumnCount);
    h.headerSize = Get32(p + HeaderOfs::kHeaderSize);
    h.recordSize = Get32(p + HeaderOfs::kRecordSize);
    h.dataOffset = Get32(p + HeaderOfs::kDataOffset);
    std::memcpy(h.reserved.data(), p + HeaderOfs::kReserved, HeaderOfs::kReservedSize);
    return h;
}

// A null or short buffer returns false before anything is read, and out is left as it was.
bool DecodeHeader(const uint8_t* data, size_t size, LogHeader& out) {
    if (data == nullptr || size < kHeaderSize) return false;
    out = DecodeHeader(data);
    return true;
}

// Writes all 48 name units and all 8 unit units, trailing zeros included, as UTF-16LE: 2 + 96 + 16
// = 114 bytes.
DescriptorBytes EncodeDescriptor(const ColumnDescriptor& d) {
    DescriptorBytes b{};
    Put16(b.data() + DescriptorOfs::kType, d.type);
    for (size_t i = 0; i < kNameUnits; ++i) Put16(b.data() + DescriptorOfs::kName + 2 * i, d.name[i]);
    for (size_t i = 0; i < kUnitUnits; ++i) Put16(b.data() + DescriptorOfs::kUnit + 2 * i, d.unit[i]);
    return b;
}

// Units are taken as stored, with no terminator forced; Name() and Unit() stop at the array size.
ColumnDescriptor DecodeDescriptor(const uint8_t* p) {
    ColumnDescriptor d;
    d.type = Get16(p + DescriptorOfs::kType);
    for (size_t i = 0; i < kNameUnits; ++i) d.name[i] = Get16(p + DescriptorOfs::kName + 2 * i);
    for (size_t i = 0; i < kUnitUnits; ++i) d.unit[i] = Get16(p + DescriptorOfs::kUnit + 2 * i);
    return d;
}

// Slots are copied raw because their bytes are already in file order; 4 + 41 * 8 = 332 bytes.
RecordBytes EncodeRecord(const LogRecord& r) {
    RecordBytes b{};
    Put32(b.data() + kRecordTimeOffset, r.timeOfDay);
    for (size_t k = 0; k < kColumnCount; ++k)
        std::memcpy(b.data() + SlotOffset(k), r.values[k].data(), kSlotSize);
    return b;
}

LogRecord DecodeRecord(const uint8_t* p) {
    LogRecord r;
    r.timeOfDay = Get32(p + kRecordTimeOffset);
    for (size_t k = 0; k < kColumnCount; ++k) std::memcpy(r.values[k].data(), p + SlotOffset(k), kSlotSize);
    return r;
}

bool IsValidHeader(const LogHeader& h, uint64_t fileLength) {
    if (std::memcmp(h.magic.data(), kMagic, 6) != 0) return false;
    if (h.device != kDeviceCode || h.descriptorSize != kDescriptorSize || h.columnCount != kColumnCount)
        return false;
    // The column count is already known to be 41 here, so only a record size of 332 passes, which
    // also keeps the divisor in RecordCount non-zero.
    if (uint64_t(h.recordSize) != uint64_t(h.columnCount) * 8 + 4) return false;
    // Records starting inside the header or the descriptors would overwrite them.
    if (h.dataOffset < kDataOffset) return false;
    // A file shorter than the data offset, such as one cut off inside the descriptors, is invalid.
    return fileLength >= h.dataOffset;
}

// Demands the exact 64 and 4738 on top of validity, so a writer never cuts the file to a shifted
// record grid.
bool IsAppendableHeader(const LogHeader& h, uint64_t fileLength) {
    return IsValidHeader(h, fileLength) && h.headerSize == kHeaderSize && h.dataOffset == kDataOffset;
}

// Example: length 4738 + 2 * 332 + 100 = 5502 holds 2 whole records and gives 5402, dropping the
// 100-byte partial one.
uint64_t WholeRecordsLength(const LogHeader& h, uint64_t fileLength) {
    if (!IsValidHeader(h, fileLength)) return fileLength;
    return h.dataOffset + RecordCount(h, fileLength) * h.recordSize;
}

uint64_t RecordCount(const LogHeader& h, uint64_t fileLength) {
    if (!IsValidHeader(h, fileLength)) return 0;
    // Validity guarantees fileLength >= dataOffset, so the subtraction cannot wrap.
    return (fileLength - h.dataOffset) / h.recordSize;
}

// The folder is cut at its first NUL. The date is formatted as ASCII with zero padding (month 3
// gives "03"), and each byte is then widened to char16_t.
std::u16string FileName(std::u16string_view folder, unsigned year, unsigned month, unsigned day) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u.qmp", year, month, day);
    std::u16string s(folder.substr(0, Units(folder)));
    for (const char* c = buf; *c; ++c) s.push_back(char16_t(*c));
    return s;
}

}  // namespace LogFormat
