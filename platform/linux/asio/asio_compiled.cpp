// Asio's non-template parts (its reactor, sockets and error categories), compiled once here
// instead of in every file that includes Asio: every user sees ASIO_SEPARATE_COMPILATION.
#include <asio/impl/src.hpp>
