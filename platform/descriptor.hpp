#pragma once

#include <string_view>

namespace platform {

// Owns a file descriptor and closes it when it goes out of scope.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor();

    int get() const { return fd_; }
    // Closes now, so that a failure to close (delayed write errors) can be reported; errno tells.
    int close();

  private:
    int fd_;
};

// Writes all of bytes, going on after interruptions and short writes; false with errno set.
bool writeAll(int fd, std::string_view bytes);

}  // namespace platform
