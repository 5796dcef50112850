/*
 * Builds the port list by scanning a sysfs tty class directory. ListComPorts passes each entry
 * through hasHardware, has describe compose a text for those that remain, and sorts the result by
 * path. EnumComPorts runs that same full scan and keeps just the paths. Nothing is cached between
 * calls, so each call reflects the adapters present at that moment.
 */
#include "portlist.h"

#include "comerror.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace seriallink {

namespace {

bool hasHardware(const std::string &entry)
{
    struct stat st {};
    // stat follows the link, so an entry with no "device" link, such as the virtual console tty0,
    // is dropped here.
    if (stat((entry + "/device").c_str(), &st) != 0)
        return false;
    std::ifstream type(entry + "/type");
    int portType = -1;
    // A missing or non-numeric "type" fails the extraction, so the entry is kept.
    if (type >> portType && portType == 0)
        return false; // a UART slot that the kernel found empty
    return true;
}

// The first line of a sysfs attribute, empty when there is none.
std::string attribute(const std::string &path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
        line.pop_back();
    return line;
}

std::string lastComponent(const std::string &path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string describe(const std::string &entry)
{
    char resolved[PATH_MAX];
    // Links must be resolved first: the loop below finds ancestors by cutting the path at its last
    // slash, which works only on the real device path.
    if (!realpath((entry + "/device").c_str(), resolved))
        return {};
    const std::string device = resolved;
    // A USB adapter: the USB device is the nearest ancestor with a vendor id.
    for (std::string dir = device; dir.size() > 1; dir = dir.substr(0, dir.rfind('/'))) {
        if (attribute(dir + "/idVendor").empty())
            continue;
        std::string text;
        for (const char *name : {"product", "manufacturer", "serial"}) {
            const std::string value = attribute(dir + "/" + name);
            if (!value.empty())
                text += (text.empty() ? "" : " — ") + value;
        }
        if (text.empty())
            text = "USB serial adapter " + attribute(dir + "/idVendor") + ":" + attribute(dir + "/idProduct");
        return text;
    }
    char driver[PATH_MAX];
    // readlink adds no terminator, so the name is built from n; a failure gives -1 and the driver
    // suffix is omitted.
    const ssize_t n = readlink((device + "/driver").c_str(), driver, sizeof driver - 1);
    const std::string name = n > 0 ? lastComponent(std::string(driver, static_cast<std::size_t>(n))) : "";
    return "built-in serial port" + (name.empty() ? std::string() : " (" + name + ")");
}

} // namespace

std::vector<TPortInfo> ListComPorts(const std::string &ttyClassDir)
{
    std::unique_ptr<DIR, int (*)(DIR *)> dir(opendir(ttyClassDir.c_str()), closedir);
    if (!dir)
        throw EComPort(TComErrorCode::RegistryFailed, errno);

    std::vector<TPortInfo> ports;
    errno = 0;
    while (const dirent *e = readdir(dir.get())) {
        const std::string name = e->d_name;
        const std::string entry = ttyClassDir + "/" + name;
        if (name != "." && name != ".." && hasHardware(entry))
            ports.emplace_back("/dev/" + name, describe(entry));
        // readdir returns null both at the end and on error, and only errno tells them apart. The
        // probes above may leave errno set, so it is cleared before each read.
        errno = 0;
    }
    if (errno != 0)
        throw EComPort(TComErrorCode::RegistryFailed, errno);
    // Plain text order: ttyS10 comes before ttyS2.
    std::sort(ports.begin(), ports.end(), [](const TPortInfo &a, const TPortInfo &b) { return a.Path < b.Path; });
    return ports;
}

std::vector<std::string> EnumComPorts(const std::string &ttyClassDir)
{
    std::vector<std::string> paths;
    for (const TPortInfo &p : ListComPorts(ttyClassDir))
        paths.push_back(p.Path);
    return paths;
}

} // namespace seriallink
