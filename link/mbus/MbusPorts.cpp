// The serial ports of this machine, as device paths. /dev/ttyS* nodes exist for
// every possible 8250 slot, so only those with a UART behind them are listed.
#include <dirent.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "link/mbus/internal/MbusTransport.h"
#include "link/mbus/mbus.h"

namespace {

bool HasUart(const std::string& name) {
    // The serial core publishes the UART type; reading it does not touch the
    // modem lines as opening the port would.
    if (FILE* f = std::fopen(("/sys/class/tty/" + name + "/type").c_str(), "r")) {
        int type = PORT_UNKNOWN;
        bool read = std::fscanf(f, "%d", &type) == 1;
        std::fclose(f);
        if (read) return type != PORT_UNKNOWN;
    }
    std::string path = "/dev/" + name;
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    serial_struct info{};
    bool real = ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
    close(fd);
    return real;
}

std::vector<std::string> Entries(const char* dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir)) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') names.emplace_back(e->d_name);
        }
        closedir(d);
    }
    // ttyUSB2 before ttyUSB10.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return names;
}

}  // namespace

namespace mbus {

bool IsListedPortFamily(const std::string& name) {
    // USB adapters, on-board UARTs (ARM boards), Exar cards, Bluetooth serial.
    for (const char* prefix : {"ttyUSB", "ttyACM", "ttyAMA", "ttymxc", "ttyXR", "rfcomm"}) {
        const size_t n = std::strlen(prefix);
        if (name.size() > n && name.compare(0, n, prefix) == 0 &&
            std::all_of(name.begin() + static_cast<std::ptrdiff_t>(n), name.end(),
                        [](char c) { return c >= '0' && c <= '9'; }))
            return true;
    }
    return false;
}

}  // namespace mbus

int Mbus_ComAvailableList(std::vector<std::string>& list, int size) {
    list.clear();
    if (size <= 0) return 0;
    std::vector<std::string> found;
    for (const std::string& name : Entries("/dev")) {
        std::string path = "/dev/" + name;
        if (mbus::IsListedPortFamily(name)) {
            found.push_back(path);
        } else if (name.rfind("ttyS", 0) == 0 && name.size() > 4) {
            if (access(("/sys/class/tty/" + name + "/device").c_str(), F_OK) == 0 && HasUart(name))
                found.push_back(path);
        }
    }
    for (const std::string& name : Entries("/dev/serial/by-id")) found.push_back("/dev/serial/by-id/" + name);
    for (const std::string& path : found) {
        if (static_cast<int>(list.size()) >= size) break;
        list.push_back(path);
    }
    return static_cast<int>(list.size());
}

std::string Mbus_ComStoredName(const std::string& portName, size_t maxBytes, const std::string& byPathDir) {
    if (portName.empty()) return {};
    if (portName.size() <= maxBytes) return portName;
    char resolved[PATH_MAX];
    if (!realpath(portName.c_str(), resolved)) return {};
    const std::string target = resolved;
    // A by-path name stays the same while the adapter goes back into the same
    // socket; the kernel's ttyUSBn may not.
    std::string best;
    for (const std::string& name : Entries(byPathDir.c_str())) {
        std::string link = byPathDir + "/" + name;
        if (link.size() > maxBytes || (!best.empty() && link.size() >= best.size())) continue;
        if (realpath(link.c_str(), resolved) && target == resolved) best = link;
    }
    if (!best.empty()) return best;
    return target.size() <= maxBytes ? target : std::string();
}
