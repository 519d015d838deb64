/* A stand-in libcrypto that exports only the names the loader looks up. FAKE_OLD gives the
   older interface generation; FAKE_NO_AES_CBC leaves out the low-level CBC function,
   FAKE_NO_SET_PADDING the padding switch. */
#define STUB(name) \
    int name(void) { return 0; }

STUB(AES_set_decrypt_key)
STUB(AES_set_encrypt_key)
#ifndef FAKE_NO_AES_CBC
STUB(AES_cbc_encrypt)
#endif
STUB(RSA_new)
STUB(PEM_read_RSA_PUBKEY)
STUB(PEM_read_RSAPublicKey)
STUB(EVP_PKEY_new)
STUB(EVP_PKEY_assign)
STUB(EVP_sha512)
STUB(EVP_DigestUpdate)
STUB(EVP_EncryptInit_ex)
STUB(EVP_DecryptInit_ex)
STUB(EVP_aes_256_cbc)
STUB(EVP_aes_128_cbc)
STUB(EVP_EncryptUpdate)
STUB(EVP_DecryptUpdate)
#ifndef FAKE_NO_SET_PADDING
STUB(EVP_CIPHER_CTX_set_padding)
#endif
#ifdef FAKE_OLD
STUB(EVP_MD_CTX_create)
STUB(EVP_DigestInit_ex)
STUB(EVP_VerifyFinal)
STUB(EVP_CIPHER_CTX_init)
#else
STUB(EVP_MD_CTX_new)
STUB(EVP_DigestVerifyInit)
STUB(EVP_DigestVerifyFinal)
STUB(EVP_CIPHER_CTX_reset)
STUB(EVP_CIPHER_CTX_new)
#endif
