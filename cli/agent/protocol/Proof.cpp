// SPDX-License-Identifier: MIT
#include "agent/protocol/Proof.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <string_view>

#include "agent/protocol/Bytes.h"

namespace quillmere::cli::agent {
namespace {

const char* RoleName(TRole role) { return role == TRole::Client ? "client" : "agent"; }

}  // namespace

std::optional<TNonce> NewNonce() {
  TNonce nonce;
  if (!FillRandom(nonce)) return std::nullopt;
  return nonce;
}

TProof Prove(const TKey& key, TRole prover, const TNonce& theirs, const TNonce& mine) {
  const std::string_view role = RoleName(prover);
  // role, a zero byte, then both nonces: no two different inputs give the same message.
  std::uint8_t message[16 + 2 * sizeof(TNonce)] = {};
  std::size_t length = 0;
  for (const char c : role) message[length++] = static_cast<std::uint8_t>(c);
  message[length++] = 0;
  for (const std::uint8_t b : theirs) message[length++] = b;
  for (const std::uint8_t b : mine) message[length++] = b;
  TProof proof{};
  unsigned int proofLength = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), message, length, proof.data(),
       &proofLength);
  return proof;
}

bool Verify(const TKey& key, TRole prover, const TNonce& theirs, const TNonce& mine,
            const TProof& proof) {
  const TProof expected = Prove(key, prover, theirs, mine);
  return CRYPTO_memcmp(expected.data(), proof.data(), proof.size()) == 0;
}

}  // namespace quillmere::cli::agent
