// Stands in for libcrypto where a test must see it unusable: it loads, but has
// none of the functions the client binds.
extern "C" int rz_fake_crypto_marker() { return 0; }
