// Writes a settings file that points the panel at the simulated controller on
// TCP loopback (Modbus TCP, or RTU over TCP), or on a serial device (a pseudo-terminal) with RTU or ASCII
// framing, for the demo folder that tools/demo.sh lays out, or with --user for
// an installed panel (the user's configuration folder, logging to the user's
// data folder).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/AppPaths.h"
#include "base/AppSettings.h"
#include "base/TextUtil.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(
            stderr,
            "usage: %s FOLDER|--user TCP_PORT [LANGUAGE_FILE [rtu-over-tcp | SERIAL_DEVICE rtu|ascii]]\n",
            argv[0]);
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
    if (argc == 5 && std::string(argv[4]) == "rtu-over-tcp")
        TextUtil::CopyToArray(settings.m_szPort, 64, CAppSettings::kRtuOverTcpPortName);
    if (argc > 5) {
        const std::string device = argv[4], framing = argv[5];
        if (device.empty() || device.size() > 63 || (framing != "rtu" && framing != "ascii")) {
            std::fprintf(stderr, "bad serial device or framing: %s %s\n", argv[4], argv[5]);
            return 2;
        }
        TextUtil::CopyToArray(settings.m_szPort, 64, TextUtil::FromUtf8(device));
        settings.m_nProtocol = framing == "rtu" ? 0 : 1;
    }
    settings.UpdateTimeout();
    if (settings.Save() != 1) {
        std::fprintf(stderr, "cannot write %s\n", CAppSettings::FilePath().c_str());
        return 1;
    }
    return 0;
}
