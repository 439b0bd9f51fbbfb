// Boost.URL is used header-only: its compiled part is built here, once for the whole program, and
// every room that parses with Boost.URL (settings, net) links it as brevimo_boost_url.
#include <boost/url/src.hpp>
