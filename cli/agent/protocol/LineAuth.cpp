// SPDX-License-Identifier: MIT
#include "agent/protocol/LineAuth.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>

#include <memory>

#include "agent/protocol/Bytes.h"

namespace quillmere::cli::agent {
namespace {

constexpr std::string_view ToClient = "quillmere agent to client";
constexpr std::string_view ToAgent = "quillmere client to agent";

std::optional<TLineKey> Hkdf(const TKey& key, const TNonce& agentNonce, const TNonce& clientNonce,
                             std::string_view info) {
  std::array<std::uint8_t, 2 * sizeof(TNonce)> salt{};
  std::copy(agentNonce.begin(), agentNonce.end(), salt.begin());
  std::copy(clientNonce.begin(), clientNonce.end(), salt.begin() + sizeof(TNonce));
  const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr), &EVP_PKEY_CTX_free);
  TLineKey out{};
  std::size_t length = out.size();
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) <= 0 ||
      EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), salt.data(), static_cast<int>(salt.size())) <= 0 ||
      EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), key.data(), static_cast<int>(key.size())) <= 0 ||
      EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), reinterpret_cast<const unsigned char*>(info.data()),
                                  static_cast<int>(info.size())) <= 0 ||
      EVP_PKEY_derive(ctx.get(), out.data(), &length) <= 0 || length != out.size())
    return std::nullopt;
  return out;
}

}  // namespace

std::optional<TLineKeys> DeriveLineKeys(const TKey& key, const TNonce& agentNonce,
                                        const TNonce& clientNonce, TRole mine) {
  const auto toClient = Hkdf(key, agentNonce, clientNonce, ToClient);
  const auto toAgent = Hkdf(key, agentNonce, clientNonce, ToAgent);
  if (!toClient || !toAgent) return std::nullopt;
  if (mine == TRole::Agent) return TLineKeys{*toClient, *toAgent};
  return TLineKeys{*toAgent, *toClient};
}

TLineMac LineMac(const TLineKey& key, std::uint64_t sequence, std::string_view line) {
  std::string message(8, '\0');
  for (int i = 0; i < 8; ++i) message[i] = static_cast<char>(sequence >> (56 - 8 * i));
  message += line;
  TLineMac mac{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac.data(), &length);
  return mac;
}

std::string SealLine(const TLineKey& key, std::uint64_t sequence, std::string_view json) {
  return std::string(json) + " " + Hex(LineMac(key, sequence, json));
}

std::optional<std::string_view> OpenLine(const TLineKey& key, std::uint64_t sequence,
                                         std::string_view line) {
  constexpr std::size_t Tail = 1 + 2 * sizeof(TLineMac);
  if (line.size() <= Tail || line[line.size() - Tail] != ' ') return std::nullopt;
  const std::string_view json = line.substr(0, line.size() - Tail);
  TLineMac given{};
  if (!ReadHex(line.substr(line.size() - Tail + 1), given)) return std::nullopt;
  const TLineMac expected = LineMac(key, sequence, json);
  if (CRYPTO_memcmp(expected.data(), given.data(), given.size()) != 0) return std::nullopt;
  return json;
}

}  // namespace quillmere::cli::agent
