// What differs by platform about the listening socket: its options (address reuse on POSIX, so
// that a restarted service can bind at once; exclusive use on Windows, so that no second server
// can take a port in use) and the error numbers that say accepting ran out of descriptors.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace tll {

void setListenSocketOptions(boost::asio::ip::tcp::acceptor& acceptor,
                            boost::system::error_code& ec);

// True when an accept failed because the process or the system is out of descriptors, socket
// buffers or memory (EMFILE, ENFILE, ENOBUFS, ENOMEM; WSAEMFILE, WSAENOBUFS on Windows): the
// condition passes as connections close, so accepting waits instead of failing.
bool isDescriptorShortage(const boost::system::error_code& ec);

}  // namespace tll
