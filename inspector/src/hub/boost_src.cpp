// Asio's and Beast's compiled parts, once for the whole program (their separate-compilation
// form): every other file sees declarations only.
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
