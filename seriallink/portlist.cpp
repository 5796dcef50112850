#include "portlist.h"

#include "comerror.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <sys/stat.h>

namespace seriallink {

namespace {

bool hasHardware(const std::string &entry)
{
    struct stat st {};
    if (stat((entry + "/device").c_str(), &st) != 0)
        return false;
    std::ifstream type(entry + "/type");
    int portType = -1;
    if (type >> portType && portType == 0)
        return false; // a UART slot that the kernel found empty
    return true;
}

} // namespace

std::vector<std::string> EnumComPorts(const std::string &ttyClassDir)
{
    std::unique_ptr<DIR, int (*)(DIR *)> dir(opendir(ttyClassDir.c_str()), closedir);
    if (!dir)
        throw EComPort(TComErrorCode::RegistryFailed, errno);

    std::vector<std::string> ports;
    errno = 0;
    while (const dirent *e = readdir(dir.get())) {
        const std::string name = e->d_name;
        if (name != "." && name != ".." && hasHardware(ttyClassDir + "/" + name))
            ports.push_back("/dev/" + name);
        errno = 0;
    }
    if (errno != 0)
        throw EComPort(TComErrorCode::RegistryFailed, errno);
    std::sort(ports.begin(), ports.end());
    return ports;
}

} // namespace seriallink
