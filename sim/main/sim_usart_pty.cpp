#include "sim_usart_pty.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "chip_usart_host.h"
#include "sim_device.h"
#include "usart_model.h"

struct SimUsartPty::Impl {
    ChipUsart port;
    int fd = -1;
    UsartModel* line = nullptr;
    std::thread reader;
    std::atomic<bool> stop{false};
    std::mutex lock;              // `arrived` is filled by the reader, emptied on the simulated CPU
    std::vector<uint8_t> arrived;
};

namespace {

// Device context: the device sent `data`; the terminal gets it whole.
void to_terminal(void* context, const uint8_t* data, size_t size) {
    auto* p = static_cast<SimUsartPty::Impl*>(context);
    size_t done = 0;
    while(done < size) {
        const ssize_t n = write(p->fd, data + done, size - done);
        if(n > 0) {
            done += size_t(n);
        } else if(n < 0 && errno == EAGAIN) {
            pollfd w{p->fd, POLLOUT, 0};
            poll(&w, 1, 100);
        } else if(n < 0 && errno != EINTR) {
            return;  // the far end went away: the bytes are lost, as on an open line
        }
    }
}

// Device context: what the reader collected goes onto the line.
void deliver(void* context) {
    auto* p = static_cast<SimUsartPty::Impl*>(context);
    std::vector<uint8_t> bytes;
    {
        std::lock_guard<std::mutex> hold(p->lock);
        bytes.swap(p->arrived);
    }
    if(!bytes.empty()) usart_model_peer_send(p->line, bytes.data(), bytes.size());
}

void read_loop(SimUsartPty::Impl* p) {
    uint8_t buffer[4096];
    while(!p->stop.load()) {
        pollfd r{p->fd, POLLIN, 0};
        if(poll(&r, 1, 50) <= 0) continue;
        const ssize_t n = read(p->fd, buffer, sizeof buffer);
        if(n <= 0) {
            if(n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            // The far end closed (a pty whose other side exited): wait for another.
            usleep(50000);
            continue;
        }
        {
            std::lock_guard<std::mutex> hold(p->lock);
            p->arrived.insert(p->arrived.end(), buffer, buffer + n);
        }
        // One event a read (a later one may find the bytes taken already): a
        // kernel reset forgets events, so none may be counted on.
        sim_event_schedule(0, deliver, p);
    }
}

}  // namespace

std::unique_ptr<SimUsartPty> SimUsartPty::open(ChipUsart port, const std::string& path, std::string* error) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if(fd < 0) {
        *error = path + ": " + std::strerror(errno);
        return nullptr;
    }
    termios tio{};
    if(tcgetattr(fd, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(fd, TCSANOW, &tio);
    }
    auto* impl = new Impl;
    impl->port = port;
    impl->fd = fd;
    UsartModelConfig config = chip_usart_host_port_config(port);
    config.peer = UsartModelPeer{to_terminal, impl};
    impl->line = usart_model_alloc(config);
    chip_usart_host_attach(port, impl->line);
    impl->reader = std::thread(read_loop, impl);
    return std::unique_ptr<SimUsartPty>(new SimUsartPty(impl));
}

SimUsartPty::~SimUsartPty() {
    impl_->stop = true;
    impl_->reader.join();
    chip_usart_host_attach(impl_->port, nullptr);
    usart_model_free(impl_->line);
    close(impl_->fd);
    delete impl_;
}
