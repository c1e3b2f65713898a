// Socket options of the listening socket, which differ by platform: address reuse on POSIX
// (a restarted service can bind at once), exclusive use on Windows (no second server can take a
// port that is in use).
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace tll {

void setListenSocketOptions(boost::asio::ip::tcp::acceptor& acceptor,
                            boost::system::error_code& ec);

}  // namespace tll
