#include "app/commands/live_ao.hpp"

#include <sodium.h>
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

namespace quelt_app {

bool LiveAo::refused(uint64_t generation) const {
    return (any_ && generation < newest_) || (stopped_up_to_ && generation <= *stopped_up_to_);
}

std::shared_ptr<std::atomic<bool>> LiveAo::begin(uint64_t generation) {
    std::lock_guard lock(mutex_);
    if (refused(generation)) return nullptr;
    any_ = true;
    newest_ = generation;
    if (running_) running_->store(true);
    running_ = std::make_shared<std::atomic<bool>>(false);
    return running_;
}

bool LiveAo::current(uint64_t generation) const {
    std::lock_guard lock(mutex_);
    return any_ && generation == newest_ && !refused(generation);
}

void LiveAo::stop() {
    std::lock_guard lock(mutex_);
    if (running_) running_->store(true);
    running_.reset();
    if (any_) stopped_up_to_ = newest_;
    kept_.reset();
    scene_.reset();
}

std::string LiveAo::file_stamp(const std::string& path) {
    // Size and modification time alone match a copy made with its time kept
    // (cp -p, rsync -t, an archive unpacked); a new file has a new inode, and
    // a file rewritten in place a new change time, which no tool can set.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" +
           std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
}

std::shared_ptr<const quelt_optimizer::OcclusionScene> LiveAo::scene_for(const std::string& input) const {
    const std::string stamp = file_stamp(input);
    std::lock_guard lock(mutex_);
    if (!scene_ || scene_->input != input || stamp.empty() || scene_->stamp != stamp) return nullptr;
    return scene_->scene;
}

void LiveAo::keep_scene(uint64_t generation, const std::string& input, const std::string& stamp,
                        std::shared_ptr<const quelt_optimizer::OcclusionScene> scene) {
    std::lock_guard lock(mutex_);
    // A build that ended after its pass was stopped belongs to a model the
    // window may have left: a stop forgot the scene, and it stays forgotten.
    if (stamp.empty() || !any_ || generation != newest_ || refused(generation)) return;
    scene_ = KeptScene{input, stamp, std::move(scene)};
}

void LiveAo::keep(LiveOcclusion found) {
    std::lock_guard lock(mutex_);
    if (!any_ || found.generation != newest_ || refused(found.generation)) return;
    kept_ = std::move(found);
}

std::optional<LiveOcclusion> LiveAo::last() const {
    std::lock_guard lock(mutex_);
    return kept_;
}

std::string colours_base64(const std::vector<quelt_optimizer::Rgba>& colours) {
    const size_t length = colours.size() * 4;
    std::string text(sodium_base64_ENCODED_LEN(length, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(colours.data()), length,
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating zero
    return text;
}

}  // namespace quelt_app
