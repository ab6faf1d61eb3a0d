/*
 * Supplies the fakes the parameter tests hand to the code under test. A progress sink records
 * calls, and a register interface serves registers from a map, fails on demand and logs every
 * request; an in-place editor and a file dialog fed from a queue complete the set. File helpers
 * write and read whole files in binary, LoadLanguage makes CLanguage load a language text given
 * inline, and kTestLanguage is the reduced text most tests run with. CatalogueGrid fills a grid
 * model from the catalogue, releases its records when destroyed, and finds or lists its items in
 * group order.
 */
#pragma once
// Fakes shared by the parameter tests: a progress bar that records,
// registers in a map, an in-place editor.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "FakePrompt.h"
#include "TempDir.h"
#include "base/CLanguage.h"
#include "base/TextUtil.h"
#include "params/core/ParamFile.h"
#include "params/core/ParamTransfer.h"

// Converts UTF-16 to UTF-8 so that keys and texts compare as std::string and print readably in
// failures.
inline std::string U8(const std::u16string& s) {
    return TextUtil::ToUtf8(s);
}

class FakeProgress : public IProgress {
public:
    // Every SetRange and SetPos call in order; tests compare whole sequences such as 16, 33, 50,
    // 66, 83, 100.
    std::vector<std::pair<int, int>> ranges;
    std::vector<int> positions;
    void SetRange(int lo, int hi) override { ranges.emplace_back(lo, hi); }
    void SetPos(int pos) override { positions.push_back(pos); }
};

// One logged register call: reads log value 0, writes log count 1, and the defaulted == lets tests
// compare whole requests.
struct Request {
    char fn;  // 'r' or 'w'
    int unit, reg, count, value, timeout, retries;
    bool operator==(const Request&) const = default;
};

// Registers in a map; a register in failRead/failWrite answers with its code
// as many times as failTimes says (-1: always).
class FakeRegisters : public IRegisterAccess {
public:
    // Registers missing from the map read as 0.
    std::map<int, uint16_t> regs;
    // failRead and failWrite map a register to the code it returns; the failTimes count for a
    // register is shared by its reads and writes.
    std::map<int, int> failRead, failWrite, failTimes;
    std::vector<Request> log;
    // Logs before any check, so failed attempts also appear in the log. Only the start register is
    // looked up in failRead, a request larger than cap returns MBUS_ERR_CAPACITY, and success
    // returns count.
    int Read03(int unit, int start, int count, uint16_t* buf, int cap, int timeout, int retries) override {
        log.push_back({'r', unit, start, count, 0, timeout, retries});
        if (Fails(failRead, start)) return failRead[start];
        if (count > cap) return MBUS_ERR_CAPACITY;
        for (int i = 0; i < count; ++i) buf[i] = regs.count(start + i) ? regs[start + i] : 0;
        return count;
    }
    // A successful write stores the value and returns 1; a failing one leaves regs unchanged.
    int Write06(int unit, int reg, uint16_t value, int timeout, int retries) override {
        log.push_back({'w', unit, reg, 1, value, timeout, retries});
        if (Fails(failWrite, reg)) return failWrite[reg];
        regs[reg] = value;
        return 1;
    }
    std::vector<Request> Writes() const {
        std::vector<Request> w;
        for (const auto& r : log)
            if (r.fn == 'w') w.push_back(r);
        return w;
    }
    // Every logged request is either a read or a write, so the reads are the log minus the writes.
    size_t Reads() const { return log.size() - Writes().size(); }

private:
    // A listed register with no count, or a negative one, fails every time; otherwise the count is
    // used up, so failTimes 2 fails the first two calls and lets the third through.
    bool Fails(std::map<int, int>& table, int reg) {
        if (!table.count(reg)) return false;
        auto t = failTimes.find(reg);
        if (t == failTimes.end() || t->second < 0) return true;
        if (t->second == 0) return false;
        --t->second;
        return true;
    }
};

class FakeEditor : public IInPlaceEdit {
public:
    std::u16string text;
    std::u16string GetText() const override { return text; }
    void SetText(const std::u16string& t) override { text = t; }
};

// Tests queue the paths; each question takes the next one and records its arguments, and save
// questions also record the proposed name.
class FakeFileDialog : public IParamFileDialog {
public:
    std::deque<std::string> paths;  // "" = cancel
    std::vector<std::u16string> proposed, filters, exts;
    int saveCalls = 0, openCalls = 0;
    bool AskSavePath(const std::u16string& name, const std::u16string& filter, const std::u16string& ext,
                     std::string& path) override {
        ++saveCalls;
        proposed.push_back(name);
        filters.push_back(filter);
        exts.push_back(ext);
        return Next(path);
    }
    bool AskOpenPath(const std::u16string& filter, const std::u16string& ext, std::string& path) override {
        ++openCalls;
        filters.push_back(filter);
        exts.push_back(ext);
        return Next(path);
    }

private:
    // An empty queue or an empty path means cancel, and false is returned.
    bool Next(std::string& path) {
        if (paths.empty()) return false;
        path = paths.front();
        paths.pop_front();
        return !path.empty();
    }
};

// Binary mode keeps the bytes unchanged; the ASSERT ends only this helper, and the caller carries
// on.
inline void WriteFile(const std::string& path, const std::string& content) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
}

// A missing file gives the same empty string as an empty one.
inline std::string ReadFile(const std::string& path) {
    std::string s;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return s;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
    return s;
}

// Loads a language table from text (UTF-8 KEY=TEXT lines).
inline void LoadLanguage(const std::string& content) {
    TempDir dir;
    std::string path = dir.File("test.lng");
    WriteFile(path, content);
    // LoadFile returns 1 on success.
    ASSERT_EQ(CLanguage::LoadFile(TextUtil::FromUtf8(path).c_str()), 1);
}

// Every list whose default index is above 0 has options enough to name it.
inline const char* kTestLanguage =
    "TEXT_FROM=from\nTEXT_TO=to\nTEXT_DEFAULT=default\nPAR_G1_TYPE_I=Type text\n"
    "PAR_G1_TYPE_L=A|B|C\nPAR_G5_RSS_L=2400|4800|9600|14400|19200\n"
    "PAR_G5_RPP_L=No|Yes\nPAR_G5_BUS_L=RTU|ASCII\nPAR_G6_PCH_L=Off|On\n"
    "MSG_READDATAFROMADDR_ERR=Read error at register\nMSG_WRITEDATATOADDR_ERR=Write error at register\n"
    "TEXT_DEVFNAME_FILTER=Parameter files\n";

// A grid filled from the catalogue whose CInfoData records go with it.
struct CatalogueGrid {
    CPropertyGridModel model;
    CatalogueGrid() { FillParameterGrid(model); }
    ~CatalogueGrid() { FreeParameterInfoData(model); }
    // Linear search in group, then item order; items without a record are skipped, and nullptr
    // means no item has that address.
    CPropertyItem* ByAddress(uint32_t address) const {
        for (int g = 0; g < model.GetPropertyCount(); ++g)
            for (int i = 0; i < model.GetProperty(g)->GetSubItemsCount(); ++i) {
                CPropertyItem* item = model.GetProperty(g)->GetSubItem(i);
                if (InfoOf(item) && InfoOf(item)->m_nAddress == address) return item;
            }
        return nullptr;
    }
    // Group, then sub-item order, which the tests rely on matching the catalogue's and the table's
    // order.
    std::vector<CPropertyItem*> Items() const {
        std::vector<CPropertyItem*> all;
        for (int g = 0; g < model.GetPropertyCount(); ++g)
            for (int i = 0; i < model.GetProperty(g)->GetSubItemsCount(); ++i)
                all.push_back(model.GetProperty(g)->GetSubItem(i));
        return all;
    }
    // The items flagged modified, in grid order.
    std::vector<CPropertyItem*> Marked() const {
        std::vector<CPropertyItem*> m;
        for (auto* item : Items())
            if (item->IsModified()) m.push_back(item);
        return m;
    }
};
