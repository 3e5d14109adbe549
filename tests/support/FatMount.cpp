/*
 * Makes the image in the object's temporary folder, formats it with mkfs.fat and mounts it with
 * fusefat at its fat subfolder, stopping at the first failing step with the reason in problem_ and
 * mounted_ false. The destructor unmounts only a confirmed mount, detaching it lazily when a plain
 * unmount fails.
 */
#if !defined(_WIN32)
#include "support/FatMount.h"

#include "support/Mp3Fixtures.h"

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/vfs.h>

namespace {

// The type fusefat's mount reports: FUSE's own magic number.
constexpr long FuseMagic = 0x65735546;

} // namespace

// dir_ is declared before path_, so it already exists when path_ is built from it.
TFatMount::TFatMount() : path_(dir_ / "fat")
{
    const std::string image = dir_ / "fat.img";
    std::error_code error;
    std::filesystem::create_directory(path_, error);
    {
        std::ofstream(image, std::ios::binary);
    }
    std::filesystem::resize_file(image, 32 * 1024 * 1024, error);
    std::string output;
    if (error) {
        problem_ = "cannot make the image: " + error.message();
        return;
    }
    const std::string mkfs =
        std::filesystem::exists("/usr/sbin/mkfs.fat") ? "/usr/sbin/mkfs.fat" : "mkfs.fat";
    if (mp3fix::RunCommand({mkfs, image}, &output) != 0) {
        problem_ = "mkfs.fat (dosfstools) failed or is missing: " + output;
        return;
    }
    if (mp3fix::RunCommand({"fusefat", "-o", "rw+", image, path_}, &output) != 0) {
        problem_ = "fusefat failed or is missing: " + output;
        return;
    }
    struct statfs fs
    {
    };
    // A zero exit alone is not enough: unless the mount point reports FUSE's type, it is still the
    // plain folder.
    mounted_ = statfs(path_.c_str(), &fs) == 0 && fs.f_type == FuseMagic;
    if (!mounted_) {
        problem_ = "fusefat mounted nothing at " + path_;
    }
}

TFatMount::~TFatMount()
{
    if (mounted_ && mp3fix::RunCommand({"fusermount", "-u", path_}) != 0) {
        (void)mp3fix::RunCommand({"fusermount", "-u", "-z", path_}); // still busy: detach it
    }
}

std::string TFatMount::operator/(std::string_view relative) const
{
    return path_ + "/" + std::string(relative);
}
#endif
