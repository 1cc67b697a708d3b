// SPDX-License-Identifier: MIT
// Reads /metrics from a server on loopback, as a scraper does, for the command line's tests.
#pragma once

#include <netinet/in.h>

#include <map>
#include <string>

#include "Endpoint.h"

namespace quillmere::cli::test {

// Every sample of the page, keyed by its name and labels as written ("name{label=\"v\"}");
// fails the calling test (and returns what it has) when the server does not answer in time.
std::map<std::string, double> Scrape(int port);
// The same from a server at that address, of either family.
std::map<std::string, double> Scrape(const TSockAddress& server);

// 127.0.0.1:port as a socket address.
sockaddr_in Loopback(int port);
// [::1]:port.
TSockAddress Loopback6(int port);

}  // namespace quillmere::cli::test
