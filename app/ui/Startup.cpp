/*
 * Loads the settings and then the language table that they name. Each failure is reported through
 * the given prompt with a fixed English message. It also builds the path of the help document.
 */
#include "Startup.h"

#include "AppPaths.h"
#include "AppSettings.h"
#include "CLanguage.h"
#include "TextUtil.h"

namespace Startup {

void PrepareProcess(IUserPrompt& prompt) {
    if (AppSettings.Load() == 0) {
        prompt.Show(u"settings.bin ERROR.\r\nReset to default.", u"ERROR", PromptButtons::Ok, PromptIcon::Error,
                    PromptAnswer::Ok);
    }
    // The stored language name is used as a file name under Language/ beside the executable.
    std::string languageFile = TextUtil::ToUtf8(AppSettings.m_szLanguage);
    std::string path = AppPaths::Join(AppPaths::Join(AppPaths::ExecutableDir(), "Language"), languageFile);
    std::u16string widePath = TextUtil::FromUtf8(path);
    if (CLanguage::LoadFile(widePath.c_str()) == 0) {
        prompt.Show(TextUtil::FromUtf8(languageFile) + u" ERROR.", u"ERROR", PromptButtons::Ok, PromptIcon::Error,
                    PromptAnswer::Ok);
    }
}

std::string HelpDocumentPath() {
    // The table's text for "HLP" names the help file under Help/.
    std::string name = TextUtil::ToUtf8(CLanguage::GetText(u"HLP"));
    return AppPaths::Join(AppPaths::Join(AppPaths::ExecutableDir(), "Help"), name);
}

}  // namespace Startup
