/*
 * Cuts the name before handing it to pthreads, since Linux refuses a longer name outright instead
 * of truncating it.
 */
#include "platform/thread.hpp"

#include <pthread.h>
#include <string>

namespace velkorin::platform {

void setCurrentThreadName(std::string_view name) {
    constexpr std::size_t LINUX_MAX_NAME = 15;
    std::string cut(name.substr(0, LINUX_MAX_NAME));
    pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace velkorin::platform
