#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

/** Model data shared by every plug-in instance of the process: each model file is read and
    checked once, held while any instance uses it and freed when the last one lets go. A file
    is known by its path, size, modification time and inode, so an edited or replaced file
    is read again. Failed loads are not kept: every instance that meets a bad file reads it
    and gets the loader's own message.

    Model is one of the three models (loadFromFile returning the failure message, ready).
    Any thread; loads of the same file are serialised, so a file is never read twice at once.
    Not for the audio thread (reads files, allocates). */
template <typename Model>
class SharedModelFile
{
public:
    struct Loaded
    {
        std::shared_ptr<const Model> model; // never null: an empty, unready model on failure
        juce::String message;               // empty on success
    };

    static Loaded load (const juce::File& file)
    {
        auto& cache = instance();
        const std::lock_guard<std::mutex> lock (cache.mutex);
        cache.forgetUnused();

        const auto key = keyOf (file);
        if (key.has_value())
            if (auto it = cache.entries.find (*key); it != cache.entries.end())
                if (auto model = it->second.lock())
                    return { std::move (model), {} };

        auto model = std::make_shared<Model>();
        auto message = model->loadFromFile (file);
        if (! message.isEmpty() || ! model->ready)
            return { emptyModel(), message };

        // Keyed by what the file was before reading: a file replaced meanwhile is read again.
        if (key.has_value())
            cache.entries[*key] = model;
        return { std::move (model), {} };
    }

    /** The unready model instances hold before their first load or after a failed one. */
    static std::shared_ptr<const Model> emptyModel()
    {
        static const auto empty = std::make_shared<const Model>();
        return empty;
    }

private:
    struct Key
    {
        std::string path;
        std::uintmax_t size;
        std::int64_t modified;
        std::uint64_t device, inode;

        bool operator<(const Key& other) const
        {
            return std::tie (path, size, modified, device, inode)
                 < std::tie (other.path, other.size, other.modified, other.device, other.inode);
        }
    };

    static std::optional<Key> keyOf (const juce::File& file);

    void forgetUnused()
    {
        for (auto it = entries.begin(); it != entries.end();)
            it = it->second.expired() ? entries.erase (it) : std::next (it);
    }

    static SharedModelFile& instance()
    {
        static SharedModelFile cache;
        return cache;
    }

    std::mutex mutex;
    std::map<Key, std::weak_ptr<const Model>> entries;
};

namespace SharedModelFileDetail
{
/** Size, modification time (ns), device and inode of a regular file; false when it is not one.
    One implementation per platform: platform/FileIdentity_posix.cpp, FileIdentity_windows.cpp. */
bool identify (const juce::File& file, std::uintmax_t& size, std::int64_t& modified, std::uint64_t& device,
               std::uint64_t& inode);
} // namespace SharedModelFileDetail

template <typename Model>
std::optional<typename SharedModelFile<Model>::Key> SharedModelFile<Model>::keyOf (const juce::File& file)
{
    Key key { file.getFullPathName().toStdString(), 0, 0, 0, 0 };
    if (! SharedModelFileDetail::identify (file, key.size, key.modified, key.device, key.inode))
        return std::nullopt;
    return key;
}
