#pragma once
// A TCP proxy on loopback that delays every byte by a fixed time in each direction, as a network
// with that one-way latency does, without limiting the bandwidth: each direction of a connection
// has a reader that stamps what arrives and a writer that sends it once its time has come. A new
// connection costs one round trip more, as TCP's handshake does on a network: nothing the client
// sends goes on before a round trip has passed since the connection was accepted.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarvo::bench {

class LatencyProxy {
 public:
  LatencyProxy(int upstream_port, std::chrono::milliseconds one_way_delay)
      : upstream_port_(upstream_port), delay_(one_way_delay) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listen_fd_, 64);
    socklen_t length = sizeof address;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~LatencyProxy() {
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    acceptor_.join();
    {
      const std::lock_guard lock(mutex_);
      for (const int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& pump : pumps_) pump->join();
    for (const int fd : sockets_) ::close(fd);
  }

  LatencyProxy(const LatencyProxy&) = delete;
  LatencyProxy& operator=(const LatencyProxy&) = delete;

  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  // One direction of one connection.
  class Pump {
   public:
    // Bytes that arrive before `not_before` leave as if they had arrived then.
    Pump(int from, int to, std::chrono::milliseconds delay, std::chrono::steady_clock::time_point not_before)
        : from_(from), to_(to), delay_(delay), not_before_(not_before) {
      reader_ = std::thread([this] { read_loop(); });
      writer_ = std::thread([this] { write_loop(); });
    }
    void join() {
      reader_.join();
      writer_.join();
    }

   private:
    struct Piece {
      std::chrono::steady_clock::time_point due;
      std::string bytes;  // empty: the end of the stream
    };
    void read_loop() {
      std::string buffer(1 << 16, '\0');
      for (;;) {
        const ssize_t got = ::read(from_, buffer.data(), buffer.size());
        const auto arrived = std::max(std::chrono::steady_clock::now(), not_before_);
        Piece piece{arrived + delay_, got > 0 ? buffer.substr(0, static_cast<std::size_t>(got)) : ""};
        {
          const std::lock_guard lock(mutex_);
          queue_.push_back(std::move(piece));
        }
        changed_.notify_one();
        if (got <= 0) return;
      }
    }
    void write_loop() {
      for (;;) {
        Piece piece;
        {
          std::unique_lock lock(mutex_);
          changed_.wait(lock, [&] { return !queue_.empty(); });
          piece = std::move(queue_.front());
          queue_.pop_front();
        }
        std::this_thread::sleep_until(piece.due);
        if (piece.bytes.empty()) {
          ::shutdown(to_, SHUT_WR);
          return;
        }
        for (std::size_t sent = 0; sent < piece.bytes.size();) {
          const ssize_t n = ::write(to_, piece.bytes.data() + sent, piece.bytes.size() - sent);
          if (n <= 0) {
            ::shutdown(from_, SHUT_RD);  // the other side has gone: end the reader too
            return;
          }
          sent += static_cast<std::size_t>(n);
        }
      }
    }

    int from_;
    int to_;
    std::chrono::milliseconds delay_;
    std::chrono::steady_clock::time_point not_before_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Piece> queue_;
    std::thread reader_;
    std::thread writer_;
  };

  void accept_loop() {
    for (;;) {
      const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (stopping_) return;
        continue;
      }
      // On loopback the connection is up at once; on a network the client's first bytes could
      // only leave once the server's answer to its opening had come back.
      const auto handshake_done = std::chrono::steady_clock::now() + 2 * delay_;
      const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<std::uint16_t>(upstream_port_));
      if (::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(client);
        ::close(upstream);
        continue;
      }
      const int one = 1;
      ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      ::setsockopt(upstream, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      const std::lock_guard lock(mutex_);
      sockets_.push_back(client);
      sockets_.push_back(upstream);
      pumps_.push_back(std::make_unique<Pump>(client, upstream, delay_, handshake_done));
      pumps_.push_back(std::make_unique<Pump>(upstream, client, delay_, std::chrono::steady_clock::time_point{}));
    }
  }

  int upstream_port_;
  std::chrono::milliseconds delay_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<int> sockets_;
  std::vector<std::unique_ptr<Pump>> pumps_;
};

}  // namespace tarvo::bench
