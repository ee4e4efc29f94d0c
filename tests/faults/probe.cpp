// Runs the shell's own export and identity functions on command, for faults_test.py to point
// at folders it has made unusable. One command per group of arguments, groups split by "--":
//   save DOCUMENTS NAME BYTES   saves BYTES bytes of a fixed pattern; prints "ok PATH SIZE" or
//                               "error TEXT" and then "left SIZE" (what the target holds, -1
//                               for no file)
//   identity ROLE               loads the identity, sets a name, loads again; prints
//                               "identity ID NAME ID2"
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base64.hpp"
#include "file_export.hpp"
#include "identity.hpp"
#include "paths.hpp"

namespace {

std::string pattern(std::size_t n) {
    std::string bytes(n, '\0');
    unsigned x = 12345;
    for (char& c : bytes) c = static_cast<char>((x = x * 1103515245 + 12345) >> 16);
    return bytes;
}

long long sizeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

void run(const std::vector<std::string>& a) {
    if (a.size() == 4 && a[0] == "save") {
        std::string content = base64Encode(pattern(std::stoul(a[3])));
        Result<file_export::SaveResult> r = file_export::saveFileIn(a[1], a[2], content);
        if (r.ok())
            std::printf("ok %s %lld\n", r.Value.Path.c_str(), sizeOf(r.Value.Path));
        else
            std::printf("error %s\n", r.Error.c_str());
        std::printf("left %lld\n", sizeOf(paths::join({a[1], "Vellamoria", file_export::exportName(a[2])})));
    } else if (a.size() == 2 && a[0] == "identity") {
        identity::Identity first = identity::loadIdentityFor(a[1]);
        identity::Identity named = identity::setNameFor(a[1], "Kasse 1");
        std::printf("identity %s [%s] %s\n", first.DeviceID.c_str(), named.Name.c_str(),
                    named.DeviceID.c_str());
    } else {
        std::printf("bad command\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> group;
    for (int i = 1; i <= argc; ++i) {
        if (i == argc || std::string(argv[i]) == "--") {
            run(group);
            group.clear();
        } else {
            group.push_back(argv[i]);
        }
    }
    return 0;
}
