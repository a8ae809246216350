// The sample application that the Windows sample update replaces. When it
// runs it adds a line to sample-app.log beside itself, naming the version that
// version.txt beside it gives, so that one can see which version ran.
#include <windows.h>

#include <fstream>
#include <string>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    char path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameA(nullptr, path, sizeof path);
    if (length == 0 || length == sizeof path)
        return 1;
    std::string folder(path, length);
    folder.erase(folder.find_last_of('\\') + 1);
    std::string version = "unknown";
    std::getline(std::ifstream(folder + "version.txt"), version);
    std::ofstream(folder + "sample-app.log", std::ios::app) << "sample-app version " << version << " ran\n";
    return 0;
}
