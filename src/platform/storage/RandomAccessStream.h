#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace Platform::Storage {

// An open file: read, write and seek on one descriptor. Move-only; closed on destruction.
class RandomAccessStream {
public:
    RandomAccessStream(int fd, std::filesystem::path path, bool canWrite);
    ~RandomAccessStream();
    RandomAccessStream(RandomAccessStream&& other) noexcept;
    RandomAccessStream& operator=(RandomAccessStream&& other) noexcept;
    RandomAccessStream(const RandomAccessStream&) = delete;
    RandomAccessStream& operator=(const RandomAccessStream&) = delete;

    bool CanRead() const { return mFd >= 0; }
    bool CanWrite() const { return mFd >= 0 && mCanWrite; }
    uint64_t Size() const;
    void SetSize(uint64_t size);
    uint64_t Position() const;
    void Seek(uint64_t position);

    // Up to count bytes from the position; fewer only at the end of the file.
    std::vector<uint8_t> Read(size_t count);
    std::vector<uint8_t> ReadToEnd();
    void Write(std::span<const uint8_t> bytes);
    // Data and size reach the disk.
    void FlushAsync();
    void Close();

    const std::filesystem::path& Path() const { return mPath; }

private:
    int mFd = -1;
    std::filesystem::path mPath;
    bool mCanWrite = false;
};

} // namespace Platform::Storage
