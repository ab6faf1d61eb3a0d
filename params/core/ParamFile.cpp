#include "params/core/ParamFile.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/CLanguage.h"
#include "base/TextArgs.h"
#include "base/TextUtil.h"
#include "params/core/IniFile.h"

namespace {

std::u16string T(const char16_t* key) {
    return CLanguage::GetText(key);
}

std::string Printf(const char* fmt, auto... args) {
    return TextUtil::FormatUtf8(fmt, args...);
}

bool KnownType(uint32_t type) {
    return type == INFO_LIST || type == INFO_INT || type == INFO_DOUBLE;
}

// sscanf "%d" / "%ld" of a profile value: white space, sign, digits, rest ignored.
bool ParseNumber(const std::string& text, int32_t& out) {
    return ParamText::ParseInt(TextUtil::FromUtf8(text), out);
}

}  // namespace

CParamFile::CParamFile(CPropertyGridModel* grid, IParamFileDialog& dialog, IUserPrompt& prompt,
                       IProgress& progress)
    : m_pGrid(grid), m_dialog(dialog), m_prompt(prompt), m_progress(progress) {}

std::tm CParamFile::LocalNow() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

std::u16string CParamFile::ProposedName(const std::tm& now) {
    return TextUtil::Format("%04u-%02u-%02u.quorvel5t", static_cast<unsigned>(now.tm_year + 1900),
                            static_cast<unsigned>(now.tm_mon + 1), static_cast<unsigned>(now.tm_mday));
}

std::string CParamFile::DateTimeText(const std::tm& now) {
    return Printf("%04u-%02u-%.02u %02u:%02u:%02u", static_cast<unsigned>(now.tm_year + 1900),
                  static_cast<unsigned>(now.tm_mon + 1), static_cast<unsigned>(now.tm_mday),
                  static_cast<unsigned>(now.tm_hour), static_cast<unsigned>(now.tm_min),
                  static_cast<unsigned>(now.tm_sec));
}

std::u16string CParamFile::FilterText() {
    return T(u"TEXT_DEVFNAME_FILTER") + u" (*.quorvel5t)|*.quorvel5t||";
}

std::string CParamFile::KeyOf(const CInfoData& info) {
    return Printf("%u:%u:%u", info.m_nType, info.m_nFormat, info.m_nAddress);
}

int CParamFile::SaveParameterFile() {
    return SaveParameterFile(m_pfnNow());
}

int CParamFile::SaveParameterFile(const std::tm& now) {
    std::string path;
    if (!m_dialog.AskSavePath(ProposedName(now), FilterText(), kExtension, path)) return 0;
    if (!m_pGrid) return -1;

    std::error_code ec;
    auto status = std::filesystem::symlink_status(path, ec);
    if (std::filesystem::exists(status)) {
        // Only a file is ours to replace; a folder of that name is a failure.
        if (std::filesystem::is_directory(status) || !std::filesystem::remove(path, ec) || ec) return -1;
    }

    // Each key goes to disk as it is written, as the profile routines do, so a
    // failure leaves the lines written so far.
    CIniFile ini;
    // The file holds the device password: readable by its owner only.
    auto write = [&](const char* section, const std::string& key, const std::string& value) {
        ini.SetString(section, key, value);
        return ini.Save(path, 0600);
    };
    if (!write(kInfoSection, "Version", Printf("%d.%d", 1, 0))) return -1;
    if (!write(kInfoSection, "DateTime", DateTimeText(now))) return -1;

    const bool saved = ForEachParameter([&](CPropertyItem& item, const CInfoData& info) {
        std::string value = info.m_nType == INFO_LIST
                                ? Printf("%u", static_cast<uint32_t>(item.GetRawValue()))
                                : Printf("%ld", static_cast<long>(item.GetRawValue()));
        item.CommitRawValue();
        return write(kSettingsSection, KeyOf(info), value);
    });
    return saved ? 1 : -1;
}

bool CParamFile::ForEachParameter(const std::function<bool(CPropertyItem&, const CInfoData&)>& visit) {
    m_progress.SetPos(0);
    m_progress.SetRange(0, m_pGrid->GetItemCount());
    int done = 0;
    return m_pGrid->ForEachItem([&](CPropertyItem& item) {
        const CInfoData* info = InfoOf(&item);
        if (!info || !KnownType(info->m_nType) || !visit(item, *info)) return false;
        m_progress.SetPos(++done);
        return true;
    });
}

int CParamFile::LoadParameterFile() {
    m_loadNotes = {};
    std::string path;
    if (!m_dialog.AskOpenPath(FilterText(), kExtension, path)) return 0;
    if (!m_pGrid) return -1;
    CIniFile ini;
    // A file that vanished or cannot be read is a failure, not a file of
    // missing keys: that would quietly put every item back.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec) || !ini.Load(path)) return -1;

    // A file without a single parameter (empty, or some other file) would
    // quietly put every item back to its reference value: refuse it whole.
    bool anyParameter = false;
    m_pGrid->ForEachItem([&](const CPropertyItem& item) {
        if (const CInfoData* info = InfoOf(&item))
            ini.GetString(kSettingsSection, KeyOf(*info), 128, &anyParameter);
        return !anyParameter;
    });
    if (!anyParameter) {
        m_bNotParameterFile = true;
        return -1;
    }

    const bool loaded = ForEachParameter([&](CPropertyItem& item, const CInfoData& info) {
        int32_t v;
        if (ParseNumber(ini.GetString(kSettingsSection, KeyOf(info)), v)) {
            item.SetRawValue(v);
            NoteLoadedValue(item, v);
        } else {
            item.SetRawValue(item.GetRefValue());
            m_loadNotes.missing.push_back(item.GetName());
        }
        return true;
    });
    return loaded ? 1 : -1;
}

std::u16string CParamFile::NoteValue(const CPropertyItem& item, int32_t raw) {
    if (item.IsSecret()) return u"*****";
    std::u16string text = item.FormatRawValue(raw);
    if (text.empty()) text = TextUtil::Format("%d", static_cast<int>(raw));
    return text;
}

// A value that the item could not hold as it stands in the file used to be
// taken without a word; now the "loaded" message names it.
void CParamFile::NoteLoadedValue(const CPropertyItem& item, int32_t fromFile) {
    const int32_t held = item.GetRawValue();
    if (!item.IsInRange(held))
        m_loadNotes.noOption.push_back(item.GetName() + u": " +
                                       TextUtil::Format("%d", static_cast<int>(held)));
    else if (held != fromFile)
        m_loadNotes.clamped.push_back(item.GetName() + u": " + NoteValue(item, fromFile) + u" \u2192 " +
                                      NoteValue(item, held));
}

std::u16string CParamFile::LoadNotesText(const ParamLoadNotes& notes) {
    std::u16string text;
    auto list = [&](const char16_t* key, const std::vector<std::u16string>& entries) {
        if (entries.empty()) return;
        text += u"\n\n";
        text += T(key);
        for (size_t i = 0; i < entries.size() && i < kMaxNamed; ++i) text += u"\n- " + entries[i];
        if (entries.size() > kMaxNamed)
            text += u"\n" + TextUtil::Substitute(T(u"TEXT_AND_MORE"),
                                                 {TextUtil::Format("%zu", entries.size() - kMaxNamed)});
    };
    list(u"MSG_LOADFROMFILE_MISSING", notes.missing);
    list(u"MSG_LOADFROMFILE_CLAMPED", notes.clamped);
    list(u"MSG_LOADFROMFILE_NO_OPTION", notes.noOption);
    return text;
}

// Runs a file operation until it is done or cancelled, or the user declines to repeat it.
void CParamFile::RunFileCommand(int (CParamFile::*operation)(), const char16_t* okKey,
                                const char16_t* errorKey) {
    const bool done = RepeatUntilDone(
        [&] {
            m_bNotParameterFile = false;
            m_loadNotes = {};
            const int r = (this->*operation)();
            return r == 1 ? AttemptResult::Done : r == 0 ? AttemptResult::Cancelled : AttemptResult::Failed;
        },
        [&] {
            return AskRepeat(m_prompt, T(m_bNotParameterFile ? u"MSG_LOADFROMFILE_NOT_PARAMS" : errorKey));
        });
    if (done) ShowInfo(m_prompt, T(okKey) + LoadNotesText(m_loadNotes));
    m_progress.SetPos(0);
}

void CParamFile::SaveCommand() {
    RunFileCommand(&CParamFile::SaveParameterFile, u"MSG_SAVETOFILE_OK", u"MSG_SAVETOFILE_ERR");
}

void CParamFile::LoadCommand() {
    RunFileCommand(&CParamFile::LoadParameterFile, u"MSG_LOADFROMFILE_OK", u"MSG_LOADFROMFILE_ERR");
}
