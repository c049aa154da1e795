#pragma once
// Plain asio and std only: the Qt-free test program uses it too.
#include <asio.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <utility>

// A listener on a free loopback port for the test peers: its own thread
// accepts connections and hands each socket to the peer until stop().
class LoopbackAcceptor {
public:
    using OnAccept = std::function<void(asio::ip::tcp::socket)>;

    explicit LoopbackAcceptor(bool reuseAddress = false)
    {
        acceptor_.open(asio::ip::tcp::v4());
        if (reuseAddress)
            acceptor_.set_option(asio::socket_base::reuse_address(true));
        acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
        acceptor_.listen();
        port_ = acceptor_.local_endpoint().port();
    }
    ~LoopbackAcceptor() { stop(); }

    uint16_t port() const { return port_; }

    // Started by the peer once everything the handler touches is built.
    void start(OnAccept onAccept)
    {
        thread_ = std::thread([this, onAccept = std::move(onAccept)] {
            for (;;) {
                asio::ip::tcp::socket s(io_);
                asio::error_code ec;
                acceptor_.accept(s, ec);
                if (stopping_)
                    return;
                if (!ec)
                    onAccept(std::move(s));
            }
        });
    }

    // Ends the accept thread; no handler runs after it returns.
    void stop()
    {
        if (!thread_.joinable())
            return;
        stopping_ = true;
        wake();
        thread_.join();
    }
    bool stopping() const { return stopping_; }

private:
    // A blocking accept only returns when someone connects, so connect once.
    void wake()
    {
        asio::io_context io;
        asio::ip::tcp::socket s(io);
        asio::error_code ec;
        s.connect({asio::ip::make_address("127.0.0.1"), port_}, ec);
    }

    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_ {io_};
    uint16_t port_ = 0;
    std::atomic<bool> stopping_ {false};
    std::thread thread_;
};
