// Asio's non-template code, compiled once here rather than inline in every file that includes
// Asio (the build defines BOOST_ASIO_SEPARATE_COMPILATION for every user of the library).
#include <boost/asio/impl/src.hpp>
