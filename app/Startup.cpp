#include "app/Startup.h"

#include "app/Globals.h"
#include "base/AppPaths.h"
#include "base/CLanguage.h"
#include "base/TextUtil.h"
#include "link/LinkState.h"

namespace Startup {

namespace {
std::string PathInLanguageFolder(const std::string& name) {
    if (!AppPaths::IsPlainFileName(name)) return {};
    return AppPaths::Join(AppPaths::Join(AppPaths::ExecutableDir(), "Language"), name);
}
}  // namespace

std::string LanguageFilePath() {
    return PathInLanguageFolder(TextUtil::ToUtf8(
        std::u16string_view(AppSettings.m_szLanguage, TextUtil::Length(AppSettings.m_szLanguage, 128))));
}

std::string HelpText() {
    const std::string path = PathInLanguageFolder(TextUtil::ToUtf8(CAppSettings::StartLanguage()));
    if (!path.empty()) CLanguage::LoadFile(TextUtil::FromUtf8(path).c_str());
    // Without the file, the texts the program printed before they were translated.
    return TextUtil::ToUtf8(CLanguage::GetTextOr(u"MSG_CLI_USAGE", u"Usage:")) +
           " ats-panel [--version | --help]\n" +
           TextUtil::ToUtf8(CLanguage::GetTextOr(
               u"MSG_CLI_ABOUT",
               u"Control panel of the ATS controller. Everything else is set in its settings dialog.")) +
           "\n";
}

void PrepareProcess(IUserPrompt& prompt) {
    // The language table is not there yet, so both messages are fixed English.
    if (AppSettings.Load() == 0) {
        ShowMessage(prompt, u"settings.bin ERROR.\r\nReset to default.", u"ERROR", PromptIcon::Error);
    } else if (const std::u16string notRead = AppSettings.NotReadMessage(); !notRead.empty()) {
        // Something under the file's name that is no usable file: it is kept,
        // and without a word the user's settings would seem lost.
        ShowMessage(prompt, notRead, u"ERROR", PromptIcon::Error);
    }
    g_hModbus = nullptr;
    // A system install logs into the user's data folder, which a first start
    // has to create; the program's own folder is left as it is, and a folder
    // the user chose is the user's business.
    if (!AppPaths::UsesProgramFolder() &&
        std::u16string_view(AppSettings.m_szDbFolder, TextUtil::Length(AppSettings.m_szDbFolder, 512)) ==
            CAppSettings::DefaultDbFolder())
        AppPaths::MakeFolders(AppPaths::DefaultDbDir(), 0700);

    std::string path = LanguageFilePath();
    std::u16string widePath = TextUtil::FromUtf8(path);
    if (path.empty() || CLanguage::LoadFile(widePath.c_str()) == 0) {
        std::u16string name(AppSettings.m_szLanguage, TextUtil::Length(AppSettings.m_szLanguage, 128));
        ShowMessage(prompt, name + u" ERROR.", u"ERROR", PromptIcon::Error);
    }
}

}  // namespace Startup
