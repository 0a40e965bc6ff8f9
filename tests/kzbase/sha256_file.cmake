# Script step: writes the SHA-256 of FILE, as 64 lower-case hex digits, to OUT.
file(SHA256 "${FILE}" digest)
file(WRITE "${OUT}" "${digest}")
