// Writes a settings file that points the panel at the simulated controller on
// TCP loopback, for the demo folder that tools/demo.sh lays out, or with
// --user for an installed panel (the user's configuration folder, logging to
// the user's data folder).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "AppPaths.h"
#include "AppSettings.h"
#include "TextUtil.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FOLDER|--user TCP_PORT [LANGUAGE_FILE]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    int port = std::atoi(argv[2]);
    if (port < 1 || port > 65535) {
        std::fprintf(stderr, "bad port %s\n", argv[2]);
        return 2;
    }
    if (folder == "--user")
        AppPaths::SetUsesProgramFolderForTesting(0);
    else
        AppPaths::SetExecutableDirForTesting(folder);
    CAppSettings settings;
    settings.SetDefaults();
    TextUtil::CopyToArray(settings.m_szPort, 64, CAppSettings::kTcpPortName);
    settings.m_dwIpAddress = 0x7F000001;
    settings.m_nTcpPort = port;
    if (argc > 3) TextUtil::CopyToArray(settings.m_szLanguage, 128, TextUtil::FromUtf8(argv[3]));
    if (settings.Save() != 1) {
        std::fprintf(stderr, "cannot write %s\n", CAppSettings::FilePath().c_str());
        return 1;
    }
    return 0;
}
