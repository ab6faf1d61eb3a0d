// The log file's bytes: header, descriptors and records at their exact offsets,
// the name/unit fall-backs, validity and the cut back to whole records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "LogTestUtil.h"
#include "log/LogFile.h"
#include "log/LogFormat.h"

using namespace LogFormat;

namespace {

// Bytes narrows ints to bytes, Slice copies n bytes from an offset, Le32 spells a 32-bit value low
// byte first, and FloatBytes gives a float's bit pattern in that order.
std::vector<uint8_t> Bytes(std::initializer_list<int> v) {
    return std::vector<uint8_t>(v.begin(), v.end());
}
std::vector<uint8_t> Slice(const uint8_t* p, size_t off, size_t n) {
    return std::vector<uint8_t>(p + off, p + off + n);
}
std::vector<uint8_t> Le32(uint32_t v) {
    return Bytes({int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF), int(v >> 24)});
}
std::vector<uint8_t> FloatBytes(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return Le32(u);
}

// One header field: its name for the failure message, its byte offset and width, and the bytes
// expected there.
struct FieldCase {
    const char* field;
    size_t offset;
    size_t width;
    std::vector<uint8_t> expected;
};

// The header is 64 bytes. The data offset 4738 is 64 plus 41 descriptors of 114 bytes, and the
// record size 332 is a 4-byte time plus 41 slots of 8 bytes. The year 2024 is 0x07E8, stored low
// byte first as E8 07.
TEST(LogHeaderBytes, EveryFieldAtItsOffset) {
    const HeaderBytes b = EncodeHeader(LogHeader::ForDate(2024, 3, 7));
    const std::vector<FieldCase> cases = {
        {"magic", 0, 6, Bytes({'q', 'm', 'P', 'l', 'o', 't'})},
        {"device code", 6, 2, Bytes({25, 0})},
        {"day", 8, 2, Bytes({7, 0})},
        {"month", 10, 2, Bytes({3, 0})},
        {"year", 12, 2, Bytes({0xE8, 0x07})},
        {"descriptor size", 14, 4, Le32(114)},
        {"column count", 18, 4, Le32(41)},
        {"header size", 22, 4, Le32(64)},
        {"record size", 26, 4, Le32(332)},
        {"data offset", 30, 4, Le32(4738)},
        {"reserved", 34, 30, std::vector<uint8_t>(30, 0)},
    };
    // The widths must add up to kHeaderSize, so a field missing from the table shows here.
    size_t covered = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(Slice(b.data(), c.offset, c.width), c.expected) << c.field;
        covered += c.width;
    }
    EXPECT_EQ(covered, kHeaderSize);
}

TEST(LogHeaderBytes, RoundTripKeepsUnalignedFieldsAndReserved) {
    LogHeader h = LogHeader::ForDate(2031, 12, 31);
    // Four different byte values show any swapped byte order at the unaligned offsets 14 and 30.
    h.descriptorSize = 0x01020304;
    h.dataOffset = 0xA0B0C0D0;
    // A nonzero reserved byte checks that decoding keeps reserved bytes as they are.
    h.reserved[29] = 0x5A;
    const HeaderBytes b = EncodeHeader(h);
    EXPECT_EQ(Slice(b.data(), 14, 4), Le32(0x01020304));
    EXPECT_EQ(Slice(b.data(), 30, 4), Le32(0xA0B0C0D0));
    EXPECT_EQ(DecodeHeader(b.data()), h);

    LogHeader out;
    // The length overload refuses a buffer one byte short of the header and accepts exactly 64.
    EXPECT_FALSE(DecodeHeader(b.data(), 63, out));
    EXPECT_TRUE(DecodeHeader(b.data(), 64, out));
    EXPECT_EQ(out, h);
}

TEST(LogDescriptorBytes, TypeNameAndUnitAtTheirOffsets) {
    // Float32 is type code 10. Name and unit are UTF-16 little-endian, so U+0444 is stored as 44
    // 04, and zeros fill the rest of each field.
    const DescriptorBytes b = EncodeDescriptor(ColumnDescriptor::Make(kTypeFloat32, u"F\u0444", u"Hz"));
    EXPECT_EQ(Slice(b.data(), 0, 2), Bytes({10, 0}));
    EXPECT_EQ(Slice(b.data(), 2, 6), Bytes({'F', 0, 0x44, 0x04, 0, 0}));
    // The name field runs from offset 2 to 98, which is 96 bytes or 48 UTF-16 units. The unit
    // field runs from 98 to 114, which is 16 bytes or 8 units.
    EXPECT_EQ(Slice(b.data(), 8, 90), std::vector<uint8_t>(90, 0));
    EXPECT_EQ(Slice(b.data(), 98, 6), Bytes({'H', 0, 'z', 0, 0, 0}));
    EXPECT_EQ(Slice(b.data(), 104, 10), std::vector<uint8_t>(10, 0));
    EXPECT_EQ(DecodeDescriptor(b.data()), ColumnDescriptor::Make(kTypeFloat32, u"F\u0444", u"Hz"));
}

TEST(LogDescriptorBytes, NameAndUnitFallBacks) {
    struct Case {
        size_t nameLen, unitLen;
        std::u16string name, unit;
    };
    // A name of up to 47 units fits the 48-unit field with its terminator; 48 or more falls back
    // to "name". A unit of up to 7 units fits its 8-unit field; 8 or more gives "name2". An empty
    // unit stays empty.
    const std::vector<Case> cases = {
        {47, 7, std::u16string(47, u'a'), std::u16string(7, u'b')},
        {48, 7, u"name", std::u16string(7, u'b')},
        {50, 0, u"name", u""},
        {10, 8, std::u16string(10, u'a'), u"name2"},
        {47, 20, std::u16string(47, u'a'), u"name2"},
    };
    for (const auto& c : cases) {
        // The text handed to Make is always runs of 'a' and 'b'; only the lengths vary.
        const auto d = ColumnDescriptor::Make(kTypeUInt32, std::u16string(c.nameLen, u'a'),
                                              std::u16string(c.unitLen, u'b'));
        EXPECT_EQ(d.Name(), c.name) << c.nameLen;
        EXPECT_EQ(d.Unit(), c.unit) << c.unitLen;
        // A kept 47-unit name still ends with its terminator inside the field.
        EXPECT_EQ(d.name.back(), 0);
        EXPECT_EQ(d.unit.back(), 0);
        // Every descriptor, fall-backs included, survives an encode and decode unchanged.
        EXPECT_EQ(DecodeDescriptor(EncodeDescriptor(d).data()), d);
    }
}

TEST(LogRecordBytes, TimeAndSlotsAtTheirOffsets) {
    LogRecord r;
    r.timeOfDay = TimeOfDay(13, 45, 10);
    r.SetUInt(0, 0xDEADBEEF);
    r.SetFloat(6, 49.96f);
    r.SetFlag(7, true);
    r.SetFlag(8, false);
    r.SetUInt(40, 7);
    const RecordBytes b = EncodeRecord(r);
    // 13:45:10 is 13*3600 + 45*60 + 10 = 49510 seconds, which fills the record's first four bytes.
    EXPECT_EQ(r.timeOfDay, 13u * 3600 + 45 * 60 + 10);
    EXPECT_EQ(Slice(b.data(), 0, 4), Le32(49510));
    EXPECT_EQ(Slice(b.data(), 4, 8), Bytes({0xEF, 0xBE, 0xAD, 0xDE, 0, 0, 0, 0}));
    // A slot starts at 4 + 8*index: slot 6 at 52, and slot 40 at 324, whose 8 bytes end the
    // 332-byte record.
    EXPECT_EQ(SlotOffset(6), 52u);
    auto f = FloatBytes(49.96f);
    // A float fills the low four bytes of its slot, and the upper four stay zero.
    f.resize(8, 0);
    EXPECT_EQ(Slice(b.data(), 52, 8), f);
    // A true flag is a single 1 in the first byte; slot 8 holds a false flag and stays all zero.
    EXPECT_EQ(Slice(b.data(), 60, 8), Bytes({1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Slice(b.data(), 68, 8), std::vector<uint8_t>(8, 0));
    EXPECT_EQ(SlotOffset(40), 324u);
    EXPECT_EQ(Slice(b.data(), 324, 8), Bytes({7, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(DecodeRecord(b.data()), r);
    EXPECT_FLOAT_EQ(float(DecodeRecord(b.data()).Value(6, kTypeFloat32)), 49.96f);
    EXPECT_EQ(DecodeRecord(b.data()).Value(7, kTypeFlag), 1.0);
}

TEST(LogRecordBytes, SettersClearTheWholeSlot) {
    LogRecord r;
    // Filling the slot with 0xFF first shows that each setter rewrites all 8 bytes.
    r.values[3].fill(0xFF);
    r.SetFlag(3, true);
    EXPECT_EQ(std::vector<uint8_t>(r.values[3].begin(), r.values[3].end()), Bytes({1, 0, 0, 0, 0, 0, 0, 0}));
    r.values[4].fill(0xFF);
    r.SetUInt(4, 1);
    EXPECT_EQ(std::vector<uint8_t>(r.values[4].begin(), r.values[4].end()), Bytes({1, 0, 0, 0, 0, 0, 0, 0}));
}

LogHeader ValidHeader() {
    return LogHeader::ForDate(2024, 3, 7);
}

// Each case applies one change to a valid header and judges it against a file length. Changing the
// magic, device code, descriptor size, column count or record size makes it invalid; header size
// and date are not examined. The stored data offset must lie between 4738, the end of the
// descriptors, and the file length.
TEST(LogValidity, Rules) {
    struct Case {
        const char* what;
        void (*change)(LogHeader&);
        uint64_t length;
        bool valid;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"as written, no records", [](LogHeader&) {}, 4738, true},
        {"with records", [](LogHeader&) {}, 4738 + 332 * 3, true},
        {"descriptors incomplete (564 bytes)", [](LogHeader&) {}, 564, false},
        {"one byte short of the data offset", [](LogHeader&) {}, 4737, false},
        {"foreign magic", [](LogHeader& h) { h.magic[0] = 'Q'; }, 5000, false},
        {"device code", [](LogHeader& h) { h.device = 26; }, 5000, false},
        {"descriptor size", [](LogHeader& h) { h.descriptorSize = 113; }, 5000, false},
        {"column count", [](LogHeader& h) { h.columnCount = 40; }, 5000, false},
        {"record size", [](LogHeader& h) { h.recordSize = 336; }, 5000, false},
        {"header size is not examined", [](LogHeader& h) { h.headerSize = 99; }, 4738, true},
        {"date is not examined", [](LogHeader& h) { h.day = 0; h.month = 99; h.year = 1; }, 4738, true},
        {"stored data offset used as it is", [](LogHeader& h) { h.dataOffset = 5000; }, 5000, true},
        {"data offset inside the header", [](LogHeader& h) { h.dataOffset = 0; }, 4738, false},
        {"data offset inside the descriptors", [](LogHeader& h) { h.dataOffset = 4737; }, 4738, false},
        {"stored data offset beyond the file", [](LogHeader& h) { h.dataOffset = 6000; }, 5000, false},
    };
    // clang-format on
    for (const auto& c : cases) {
        LogHeader h = ValidHeader();
        c.change(h);
        EXPECT_EQ(IsValidHeader(h, c.length), c.valid) << c.what;
        // The same through the bytes, as the writer sees them.
        EXPECT_EQ(IsValidHeader(DecodeHeader(EncodeHeader(h).data()), c.length), c.valid) << c.what;
    }
}

TEST(LogValidity, CutBackToWholeRecords) {
    struct Case {
        uint32_t dataOffset;
        uint64_t length, expected, records;
    };
    // Records are counted from the data offset. The 3420 bytes after 4738 hold ten records of 332
    // plus 100 spare bytes, which are cut. 331 bytes are no record at all. After offset 5000, 665
    // bytes give two records, and one byte is cut.
    const std::vector<Case> cases = {
        {4738, 4738 + 3320 + 100, 4738 + 3320, 10},
        {4738, 4738 + 3320, 4738 + 3320, 10},
        {4738, 4738 + 331, 4738, 0},
        {4738, 4738, 4738, 0},
        {5000, 5000 + 332 * 2 + 1, 5000 + 664, 2},
    };
    for (const auto& c : cases) {
        LogHeader h = ValidHeader();
        h.dataOffset = c.dataOffset;
        EXPECT_EQ(WholeRecordsLength(h, c.length), c.expected) << c.length;
        EXPECT_EQ(RecordCount(h, c.length), c.records) << c.length;
    }
    // Record 2 starts two records past the data offset: 4738 + 2*332.
    EXPECT_EQ(RecordOffset(ValidHeader(), 2), 4738u + 664);
}

TEST(LogFileName, FolderAndZeroPaddedDate) {
    EXPECT_EQ(FileName(u"/data/DB_Files/", 2024, 3, 7), u"/data/DB_Files/2024-03-07.qmp");
    // An empty folder gives the bare name, and the year is zero-padded to four digits.
    EXPECT_EQ(FileName(u"", 987, 12, 31), u"0987-12-31.qmp");
    // The folder is an 8-unit string with a NUL after "/a/", and only the part before the NUL is
    // used.
    EXPECT_EQ(FileName(std::u16string(u"/a/\0junk", 8), 2024, 1, 2), u"/a/2024-01-02.qmp");
}

// Each column holds the snapshot field the table names; each flag column
// follows exactly one alarm or relay bit.
TEST(LogRecordFromSnapshot, ValueColumns) {
    StatusSnapshot s;
    // Each phase of each field has its own value, so a column reading the wrong array or phase
    // shows.
    const uint32_t uf1[3] = {230, 231, 232}, uf2[3] = {220, 221, 222}, ul1[3] = {400, 401, 402},
                   ul2[3] = {380, 381, 382};
    for (int i = 0; i < 3; ++i) {
        s.m_nUf1[i] = uf1[i];
        s.m_nUf2[i] = uf2[i];
        s.m_nUl1[i] = ul1[i];
        s.m_nUl2[i] = ul2[i];
    }
    s.m_nF1 = 4996;
    s.m_nF2 = 5003;
    s.m_nUbat = 137;
    s.m_nBattery = 16;
    const LogRecord r = BuildRecord(s, 42);
    EXPECT_EQ(r.timeOfDay, 42u);
    for (int i = 0; i < 3; ++i) {
        // Columns 0-2 hold Uf1, 3-5 Ul1, 18-20 Uf2 and 21-23 Ul2, one per phase.
        EXPECT_EQ(r.GetUInt(0 + i), uf1[i]);
        EXPECT_EQ(r.GetUInt(3 + i), ul1[i]);
        EXPECT_EQ(r.GetUInt(18 + i), uf2[i]);
        EXPECT_EQ(r.GetUInt(21 + i), ul2[i]);
    }
    // Frequencies arrive in hundredths and are stored as Hz in floats (4996 becomes 49.96); the
    // battery voltage arrives in tenths (137 becomes 13.7).
    EXPECT_EQ(r.GetFloat(6), 4996.0f / 100.0f);
    EXPECT_FLOAT_EQ(r.GetFloat(6), 49.96f);
    EXPECT_EQ(r.GetFloat(24), 5003.0f / 100.0f);
    EXPECT_EQ(r.GetFloat(38), 137.0f / 10.0f);

    // With m_nBattery zero, column 38 is 0 even though m_nUbat still holds 137.
    s.m_nBattery = 0;
    EXPECT_EQ(BuildRecord(s, 0).GetFloat(38), 0.0f);
    // Slots of float columns keep their upper four bytes zero.
    EXPECT_EQ(EncodeRecord(r)[SlotOffset(6) + 4], 0);
}

TEST(LogRecordFromSnapshot, EachFlagColumnFollowsOneBit) {
    struct Bit {
        size_t column;
        bool relay;  // else an alarm bit
        int bit;
    };
    // Each entry names a flag column and the one relay or alarm bit that must set it; every other
    // flag column must stay clear.
    const std::vector<Bit> flags = {
        {7, true, 0},   {8, false, 0},   {9, false, 2},   {10, false, 21}, {11, false, 23}, {12, false, 4},
        {13, false, 6}, {14, false, 8},  {15, false, 10}, {16, false, 17}, {17, false, 19}, {25, true, 1},
        {26, false, 1}, {27, false, 3},  {28, false, 22}, {29, false, 24}, {30, false, 5},  {31, false, 7},
        {32, false, 9}, {33, false, 11}, {34, false, 18}, {35, false, 20}, {36, false, 13}, {37, false, 15},
        {39, true, 2},  {40, true, 3},
    };
    for (const auto& f : flags) {
        StatusSnapshot s;
        (f.relay ? s.m_nRelays : s.m_nAlarms) = 1u << f.bit;
        const LogRecord r = BuildRecord(s, 0);
        for (size_t k = 0; k < kColumnCount; ++k) {
            if (kColumns[k].type != kTypeFlag) continue;
            EXPECT_EQ(r.GetFlag(k), k == f.column) << "column " << k << " for bit " << f.bit;
            // The flag byte is never above 1, whatever bit position fed it.
            EXPECT_LE(r.values[k][0], 1);
        }
    }
    // Bits with no column (device alarm 16, 12, 14, 25-31) leave every flag clear.
    StatusSnapshot s;
    s.m_nAlarms = (1u << 16) | (1u << 12) | (1u << 14) | 0xFE000000u;
    // The contactor bits are set too, and they must not reach any column.
    s.m_nContactors = 0x0E;
    const LogRecord r = BuildRecord(s, 0);
    // With no value fields set, every slot of every column is all zero.
    for (size_t k = 0; k < kColumnCount; ++k) EXPECT_EQ(r.values[k], (std::array<uint8_t, 8>{})) << k;
}

TEST(LogColumns, TypesAndUnitsAsWritten) {
    size_t u32 = 0, f32 = 0, flags = 0;
    for (size_t k = 0; k < kColumnCount; ++k) {
        const ColumnDef& c = kColumns[k];
        char key[16];
        // The name key of column k is DB_PARAM_ followed by k in two digits.
        std::snprintf(key, sizeof key, "DB_PARAM_%02zu", k);
        EXPECT_EQ(TextUtil::ToUtf8(c.nameKey), key);
        if (c.type == kTypeUInt32) {
            ++u32;
            EXPECT_EQ(std::u16string(c.unitKey), u"DB_V");
        } else if (c.type == kTypeFlag) {
            ++flags;
            EXPECT_EQ(c.unitKey, nullptr);
        } else if (c.type == kTypeFloat32) {
            ++f32;
        }
    }
    // 12 unsigned, 3 float and 26 flag columns make up all 41 columns.
    EXPECT_EQ(u32, 12u);
    EXPECT_EQ(f32, 3u);
    EXPECT_EQ(flags, 26u);
    EXPECT_EQ(std::u16string(kColumns[6].unitKey), u"DB_HZ");
    EXPECT_EQ(std::u16string(kColumns[24].unitKey), u"DB_HZ");
    EXPECT_EQ(std::u16string(kColumns[38].unitKey), u"DB_V");
}

TEST(LogDescriptorsFromLanguage, TextsKeysAndFallBacks) {
    // The 50-character DB_PARAM_06 is too long for the name field and falls back to "name". The
    // 8-character DB_HZ fills the unit field and falls back to "name2".
    logtest::LoadLanguage({
        "DB_PARAM_00=U L1", "DB_PARAM_06=" + std::string(50, 'x'),
        "DB_V=\xD0\x92",   // Cyrillic capital Ve
        "DB_HZ=Hertzzzz",  // 8 characters
    });
    const auto d = BuildDescriptors();
    EXPECT_EQ(d[0].type, kTypeUInt32);
    EXPECT_EQ(d[0].Name(), u"U L1");
    // The two-byte UTF-8 text arrives as one UTF-16 unit.
    EXPECT_EQ(d[0].Unit(), u"\u0412");
    EXPECT_EQ(d[6].Name(), u"name");
    EXPECT_EQ(d[6].Unit(), u"name2");
    EXPECT_EQ(d[12].Name(), u"DB_PARAM_12");  // missing key: the key itself
    // Flag columns have no unit key, so their unit is empty.
    EXPECT_EQ(d[12].Unit(), u"");
    EXPECT_EQ(d[12].type, kTypeFlag);
    EXPECT_EQ(d[38].type, kTypeFloat32);
    // Clears the loaded texts so that later tests see no language.
    logtest::LoadLanguage({});
}

}  // namespace
