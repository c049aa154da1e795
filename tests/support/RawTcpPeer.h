/*
 * A raw TCP peer for tests. Each socket the listener accepts gets a slot in received_, a shared
 * handle in sockets_ and a thread of its own running serve(). serve() appends every chunk it reads
 * under m_, may answer it through reply_, and wakes cv_. The wait methods sleep on cv_ for up to
 * 10 s. The destructor stops the listener first, then shuts every socket down so each blocked read
 * fails, then joins the threads.
 */
#pragma once
#include <QByteArray>

#include "support/LoopbackAcceptor.h"

#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// A raw TCP peer on a free loopback port: records what each connection
// sends and may answer each chunk it receives.
class RawPeer {
public:
    using Reply = std::function<QByteArray(const QByteArray& chunk)>;
    RawPeer()
    {
        // The index comes from received_.size() under the same lock that appends to it, so the
        // n-th accepted connection always records into received_[n]. The socket is shared so that
        // the destructor can shut it down while the serving thread still reads from it.
        listener_.start([this](asio::ip::tcp::socket accepted) {
            auto s = std::make_shared<asio::ip::tcp::socket>(std::move(accepted));
            std::lock_guard lock(m_);
            const int index = int(received_.size());
            received_.emplace_back();
            sockets_.push_back(s);
            conns_.emplace_back([this, s, index] { serve(*s, index); });
            cv_.notify_all();
        });
    }
    ~RawPeer()
    {
        // Stopped first so that no accept callback can push onto conns_ while the loop below joins
        // it.
        listener_.stop();
        {
            std::lock_guard lock(m_);
            for (auto& s : sockets_) {
                asio::error_code ec;
                // Shutting down both directions makes read_some in serve() fail, which ends the
                // loop; without it join() would wait forever on a client that stays open.
                s->shutdown(asio::socket_base::shutdown_both, ec);
            }
        }
        for (auto& t : conns_)
            t.join();
    }
    uint16_t port() const { return listener_.port(); }
    void setReply(Reply r)
    {
        std::lock_guard lock(m_);
        reply_ = std::move(r);
    }
    // Atomic because serve threads read it without m_; it applies from the next chunk onward.
    void closeAfterReply(bool c) { closeAfterReply_ = c; }
    int accepted()
    {
        std::lock_guard lock(m_);
        return int(received_.size());
    }
    QByteArray received(int connection)
    {
        std::lock_guard lock(m_);
        // at() throws std::out_of_range for a connection that has not been accepted yet; use
        // waitReceived first.
        return received_.at(std::size_t(connection));
    }
    bool waitReceived(int connection, int bytes)
    {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] {
            // The size test comes first so the index is valid before it is used. wait_for gives
            // false after 10 s without a match.
            return int(received_.size()) > connection && received_[std::size_t(connection)].size() >= bytes;
        });
    }
    bool waitClosed(int n)
    {
        std::unique_lock lock(m_);
        // closed_ counts serve loops that ended on a read error. That includes the client closing
        // and the shutdowns done in the destructor.
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return closed_ >= n; });
    }

private:
    void serve(asio::ip::tcp::socket& s, int index)
    {
        char buf[4096];
        for (;;) {
            asio::error_code ec;
            // read_some returns as soon as any bytes arrive. One send by the client may therefore
            // come in several chunks, and reply_ runs once per chunk, not once per message.
            const std::size_t n = s.read_some(asio::buffer(buf), ec);
            if (ec) {
                std::lock_guard lock(m_);
                ++closed_;
                cv_.notify_all();
                return;
            }
            QByteArray chunk(buf, qsizetype(n)), answer;
            {
                std::lock_guard lock(m_);
                received_[std::size_t(index)] += chunk;
                // reply_ runs while m_ is held, so a Reply must not call setReply, accepted,
                // received or the wait methods: std::mutex is not recursive.
                if (reply_)
                    answer = reply_(chunk);
                cv_.notify_all();
            }
            // The answer is written outside the lock so that a blocking send does not stall the
            // test's waits.
            if (!answer.isEmpty())
                asio::write(s, asio::buffer(answer.constData(), std::size_t(answer.size())), ec);
            // This only closes the sending side. The client sees end of stream, and the loop keeps
            // reading until the client closes.
            if (closeAfterReply_)
                s.shutdown(asio::socket_base::shutdown_send, ec);
        }
    }

    // Declared first: it holds the context the accepted sockets use, so it
    // must outlive them.
    LoopbackAcceptor listener_;
    std::atomic<bool> closeAfterReply_ {false};
    std::mutex m_;
    std::condition_variable cv_;
    Reply reply_;
    std::vector<QByteArray> received_;
    std::vector<std::shared_ptr<asio::ip::tcp::socket>> sockets_;
    std::vector<std::thread> conns_;
    int closed_ = 0;
};
