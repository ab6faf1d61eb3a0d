#include "base/AppSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/AppPaths.h"
#include "base/LanguageChoice.h"
#include "base/TextUtil.h"

namespace {

// Reads exactly n bytes or reports a short read; EINTR is retried.
bool ReadFull(int fd, void* dst, size_t n) {
    auto* p = static_cast<unsigned char*>(dst);
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(fd, p + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

void WriteFull(int fd, const void* src, size_t n) {
    auto* p = static_cast<const unsigned char*>(src);
    size_t done = 0;
    while (done < n) {
        ssize_t w = ::write(fd, p + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;  // failed writes are not reported, as before
        done += static_cast<size_t>(w);
    }
}

template <size_t N>
bool ReadString(int fd, char16_t (&field)[N]) {
    unsigned char raw[N * 2];
    if (!ReadFull(fd, raw, sizeof raw)) return false;
    // Used up to the first NUL; what follows it means nothing and is cleared.
    // An array without NUL is cut at its last element.
    bool ended = false;
    for (size_t i = 0; i < N; ++i) {
        char16_t c = static_cast<char16_t>(raw[2 * i] | (raw[2 * i + 1] << 8));
        if (c == 0) ended = true;
        field[i] = ended ? 0 : c;
    }
    field[N - 1] = 0;
    return true;
}

template <typename T>
bool ReadInt(int fd, T& field) {
    unsigned char raw[4];
    if (!ReadFull(fd, raw, 4)) return false;
    uint32_t v = raw[0] | (raw[1] << 8) | (raw[2] << 16) | (static_cast<uint32_t>(raw[3]) << 24);
    field = static_cast<T>(v);
    return true;
}

template <size_t N>
void WriteString(int fd, const char16_t (&field)[N]) {
    unsigned char raw[N * 2];
    for (size_t i = 0; i < N; ++i) {
        raw[2 * i] = static_cast<unsigned char>(field[i] & 0xFF);
        raw[2 * i + 1] = static_cast<unsigned char>(field[i] >> 8);
    }
    WriteFull(fd, raw, sizeof raw);
}

void WriteInt(int fd, uint32_t v) {
    unsigned char raw[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                            static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    WriteFull(fd, raw, 4);
}

}  // namespace

std::string CAppSettings::FilePath() {
    return AppPaths::Join(AppPaths::SettingsDir(), kFileName);
}

std::u16string CAppSettings::DefaultDbFolder() {
    return TextUtil::FromUtf8(AppPaths::DefaultDbDir());
}

bool CAppSettings::IsTcp() const {
    return std::u16string_view(m_szPort, TextUtil::Length(m_szPort, 64)) == kTcpPortName;
}

bool CAppSettings::IsRtuOverTcp() const {
    return std::u16string_view(m_szPort, TextUtil::Length(m_szPort, 64)) == kRtuOverTcpPortName;
}

void CAppSettings::UpdateTimeout() {
    m_nTimeout = IsTcp() ? 1000 : 500;
}

void CAppSettings::SetDefaults() {
    m_clrBack = RGB(51, 51, 55);
    m_clrText = RGB(218, 218, 218);
    m_clrValue = RGB(57, 135, 214);
    TextUtil::CopyToArray(m_szLanguage, 128, TextUtil::FromUtf8(LanguageChoice::kDefaultFile));
    TextUtil::CopyToArray(m_szPort, 64, u"COM1");
    m_nSpeed = 2;
    m_nParity = 0;
    m_nStopBits = 1;
    m_nProtocol = 0;
    m_dwIpAddress = 0x7F000001;
    m_nTcpPort = 502;
    m_nTimeout = 500;
    m_nUnitId = 1;
    TextUtil::CopyToArray(m_szPassword, 16, u"kivro");
    m_bDatabase = 1;
    TextUtil::CopyToArray(m_szDbFolder, 512, DefaultDbFolder());
}

CAppSettings::FileState CAppSettings::ReadFromFile() {
    m_eNotRead = NotRead::No;
    m_nNotReadErrno = 0;
    const std::string path = FilePath();
    // O_NONBLOCK: a FIFO in place of the file must not hang start-up.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        // A link whose target is gone also gives ENOENT; a save would create
        // the target wherever the link points.
        struct stat lst {};
        const bool link = ::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
        if (error == ENOENT && !link) return FileState::Missing;
        m_eNotRead = error == ENOENT ? NotRead::DanglingLink : NotRead::OpenError;
        m_nNotReadErrno = error;
        return FileState::Unreadable;
    }
    struct stat st {};
    const bool statFailed = ::fstat(fd, &st) != 0;
    if (statFailed || !S_ISREG(st.st_mode)) {
        // A folder or FIFO under the file's name holds no settings.
        m_nNotReadErrno = statFailed ? errno : 0;
        m_eNotRead = statFailed             ? NotRead::OpenError
                     : S_ISDIR(st.st_mode)  ? NotRead::Folder
                     : S_ISFIFO(st.st_mode) ? NotRead::Fifo
                                            : NotRead::OtherKind;
        ::close(fd);
        return FileState::Unreadable;
    }
    char header[kHeaderSize];
    if (!ReadFull(fd, header, kHeaderSize) || std::memcmp(header, kHeader, kHeaderSize) != 0) {
        ::close(fd);
        return FileState::BadHeader;
    }
    // Each field is taken only when read in full; a short file keeps the rest.
    ReadString(fd, m_szLanguage);
    ReadString(fd, m_szPort);
    ReadInt(fd, m_nSpeed);
    ReadInt(fd, m_nParity);
    ReadInt(fd, m_nStopBits);
    ReadInt(fd, m_nProtocol);
    ReadInt(fd, m_dwIpAddress);
    ReadInt(fd, m_nTcpPort);
    UpdateTimeout();
    ReadInt(fd, m_nUnitId);
    ReadString(fd, m_szPassword);
    ReadInt(fd, m_bDatabase);
    ReadString(fd, m_szDbFolder);
    if (m_szDbFolder[0] == 0) TextUtil::CopyToArray(m_szDbFolder, 512, DefaultDbFolder());
    ::close(fd);
    return FileState::Read;
}

int CAppSettings::Load() {
    switch (ReadFromFile()) {
        case FileState::Read:
            return 1;
        case FileState::Missing:
            // Only a first start creates the file, in the desktop's language.
            SetDefaults();
            TextUtil::CopyToArray(m_szLanguage, 128,
                                  TextUtil::FromUtf8(LanguageChoice::DesktopLanguageFile()));
            Save();
            return 1;
        case FileState::Unreadable:
            // It may hold the user's settings (permissions), and Save would not
            // replace a folder or FIFO: defaults for this run, file left alone,
            // and NotReadMessage says why.
            SetDefaults();
            return 1;
        case FileState::BadHeader:
            SetDefaults();
            Save();
            return 0;
    }
    return 1;
}

std::u16string CAppSettings::StartLanguage() {
    CAppSettings settings;
    switch (settings.ReadFromFile()) {
        case FileState::Read:
            return std::u16string(settings.m_szLanguage, TextUtil::Length(settings.m_szLanguage, 128));
        case FileState::Missing:
            return TextUtil::FromUtf8(LanguageChoice::DesktopLanguageFile());
        case FileState::Unreadable:
        case FileState::BadHeader:
            break;
    }
    return TextUtil::FromUtf8(LanguageChoice::kDefaultFile);
}

std::u16string CAppSettings::OpenErrorText(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
            return u"no permission to read it";
        case ELOOP:
            return u"its links form a loop";
        case ENOTDIR:
            return u"a part of its path is not a folder";
        default:
            return TextUtil::Format("it cannot be opened (error %d)", error);
    }
}

std::u16string CAppSettings::NotReadMessage() const {
    std::u16string why;
    switch (m_eNotRead) {
        case NotRead::No:
            return {};
        case NotRead::Folder:
            why = u"it is a folder";
            break;
        case NotRead::Fifo:
            why = u"it is a FIFO (named pipe)";
            break;
        case NotRead::OtherKind:
            why = u"it is not a regular file";
            break;
        case NotRead::DanglingLink:
            why = u"it is a link to a file that does not exist";
            break;
        case NotRead::OpenError:
            why = OpenErrorText(m_nNotReadErrno);
            break;
    }
    return u"Settings file not read: " + why +
           u".\r\nDefault settings are used; the file is left as it is:\r\n" + TextUtil::FromUtf8(FilePath());
}

int CAppSettings::Save() {
    // The user's configuration folder may not exist yet; the program's own
    // folder is never created.
    if (!AppPaths::UsesProgramFolder()) AppPaths::MakeFolders(AppPaths::SettingsDir(), 0700);
    // Owner-only: the file holds the Modbus password.
    int fd = ::open(FilePath().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd < 0) return 0;
    // Only into a regular file: a FIFO with a reader would take the record.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return 0;
    }
    ::fchmod(fd, 0600);
    WriteFull(fd, kHeader, kHeaderSize);
    WriteString(fd, m_szLanguage);
    WriteString(fd, m_szPort);
    WriteInt(fd, static_cast<uint32_t>(m_nSpeed));
    WriteInt(fd, static_cast<uint32_t>(m_nParity));
    WriteInt(fd, static_cast<uint32_t>(m_nStopBits));
    WriteInt(fd, static_cast<uint32_t>(m_nProtocol));
    WriteInt(fd, m_dwIpAddress);
    WriteInt(fd, static_cast<uint32_t>(m_nTcpPort));
    UpdateTimeout();
    WriteInt(fd, static_cast<uint32_t>(m_nUnitId));
    WriteString(fd, m_szPassword);
    WriteInt(fd, static_cast<uint32_t>(m_bDatabase));
    WriteString(fd, m_szDbFolder);
    ::close(fd);
    return 1;
}
