#pragma once
// The program's one settings record and its 1491-byte file "CPL-QUORVEL5T.bin"
// beside the executable, or in the user's configuration folder when the
// executable's folder is not the user's (see AppPaths).
#include <cstdint>
#include <string>

using COLORREF = uint32_t;  // 0x00BBGGRR, red in the low byte
constexpr COLORREF RGB(unsigned r, unsigned g, unsigned b) {
    return (r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16);
}
constexpr unsigned GetRValue(COLORREF c) {
    return c & 0xFF;
}
constexpr unsigned GetGValue(COLORREF c) {
    return (c >> 8) & 0xFF;
}
constexpr unsigned GetBValue(COLORREF c) {
    return (c >> 16) & 0xFF;
}

class CAppSettings {
public:
    static constexpr const char* kFileName = "CPL-QUORVEL5T.bin";
    static constexpr const char kHeader[] = "QUORVEL-5T settings";  // 19 bytes in the file, no NUL
    static constexpr size_t kHeaderSize = 19;
    static constexpr size_t kFileSize = 1491;
    static constexpr const char16_t* kTcpPortName = u"Modbus TCP";
    // RTU frames to a serial device server on the TCP address and port.
    static constexpr const char16_t* kRtuOverTcpPortName = u"RTU over TCP";

    COLORREF m_clrBack;
    COLORREF m_clrText;
    COLORREF m_clrValue;
    char16_t m_szLanguage[128];
    char16_t m_szPort[64];
    int32_t m_nSpeed;
    int32_t m_nParity;
    int32_t m_nStopBits;
    int32_t m_nProtocol;
    uint32_t m_dwIpAddress;
    int32_t m_nTcpPort;
    int32_t m_nTimeout;
    int32_t m_nUnitId;
    char16_t m_szPassword[16];
    int32_t m_bDatabase;
    char16_t m_szDbFolder[512];

    // Not part of the record: what the last Load found under the file's name.
    enum class NotRead { No, Folder, Fifo, OtherKind, DanglingLink, OpenError };
    NotRead m_eNotRead = NotRead::No;
    int m_nNotReadErrno = 0;  // with OpenError

    CAppSettings() { SetDefaults(); }

    void SetDefaults();
    // 1 when loaded (or the file was missing and has been created), 0 when the
    // header was wrong and the defaults were written back. A file that is there
    // but cannot be read, or is no regular file (a link to nothing included),
    // gives the defaults and 1, is never written, and NotReadMessage says why.
    int Load();
    // Why the last Load left a settings file unread: empty when it read one,
    // found none or rewrote a damaged one. Fixed English: no language is
    // loaded yet when start-up shows it.
    std::u16string NotReadMessage() const;
    // Why an open failed with this errno, in fixed English.
    static std::u16string OpenErrorText(int error);
    // 1 when the file could be opened for writing as a regular file, else 0.
    int Save();
    // The language file a start would use, found without writing anything:
    // the one the settings file names; with no settings file, the first
    // start's choice (LanguageChoice); else the default.
    static std::u16string StartLanguage();

    // Full path of the settings file.
    static std::string FilePath();
    // True when m_szPort is exactly "Modbus TCP".
    bool IsTcp() const;
    // True when m_szPort is exactly "RTU over TCP".
    bool IsRtuOverTcp() const;
    // Either of the two: the link is a socket to the TCP address and port.
    bool UsesSocket() const { return IsTcp() || IsRtuOverTcp(); }
    // 1000 for Modbus TCP, 500 for a serial port and for RTU over TCP (a
    // serial line behind a socket).
    void UpdateTimeout();
    // AppPaths::DefaultDbDir(): "DB_Files/" beside the executable, or in the
    // user's data folder.
    static std::u16string DefaultDbFolder();

private:
    enum class FileState { Read, Missing, Unreadable, BadHeader };
    // Fills the fields the file holds; writes nothing.
    FileState ReadFromFile();
};
