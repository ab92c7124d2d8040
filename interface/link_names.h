// The names under which the link server publishes itself on the session bus: one copy for the
// server, both clients, the tests and the benchmarks.
#pragma once

namespace linknames {

inline constexpr char kService[] = "com.vortan.VortanLink";
inline constexpr char kFactoryPath[] = "/com/vortan/VortanLink";
inline constexpr char kFactoryInterface[] = "com.vortan.VortanLink.Factory";
inline constexpr char kLinkInterface[] = "com.vortan.VortanLink.clsVortanLink";
// A link object's path is this prefix and its number.
inline constexpr char kLinkPathPrefix[] = "/com/vortan/VortanLink/link/";

} // namespace linknames
