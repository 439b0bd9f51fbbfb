#!/bin/sh
# The TLS peer of the TLS tests: nginx on 127.0.0.1 with certificates made afresh for each run,
# valid for two days, so nothing that expires is kept in the repository.
#
#   tls_peer.sh start DIR   makes the certificates in DIR and starts nginx; writes DIR/ports
#   tls_peer.sh stop DIR    stops the nginx of DIR (by its pid file) and removes DIR/ports
#
# DIR/ports holds one "NAME PORT" line per server, each answering "ok PATH" to any GET:
#   trusted     a certificate for 127.0.0.1 and localhost, issued by the CA of ca.pem
#   wrongHost   a certificate for other.example, issued by the same CA
#   foreign     a certificate for 127.0.0.1 and localhost, issued by the CA of other-ca.pem
# both-cas.pem holds other-ca.pem, then ca.pem. Every request is written to DIR/access.log.
# Without nginx or openssl, start writes the reason to DIR/unavailable and succeeds, so the
# tests can skip.
set -eu

if [ $# -ne 2 ] || { [ "$1" != start ] && [ "$1" != stop ]; }; then
  echo "usage: $0 start|stop DIR" >&2
  exit 2
fi
dir=$(realpath -m "$2")

stop() {
  if [ -f "$dir/nginx.pid" ]; then
    pid=$(cat "$dir/nginx.pid")
    kill "$pid" 2>/dev/null || true
    # nginx removes its pid file once it has ended.
    tries=0
    while [ -f "$dir/nginx.pid" ] && [ $tries -lt 50 ]; do
      sleep 0.1
      tries=$((tries + 1))
    done
  fi
  rm -f "$dir/ports" "$dir/nginx.pid"
}

if [ "$1" = stop ]; then
  stop
  exit 0
fi

stop
mkdir -p "$dir/tmp"
rm -f "$dir/unavailable" "$dir/access.log"
nginx=$(command -v nginx || true)
[ -n "$nginx" ] || { [ -x /usr/sbin/nginx ] && nginx=/usr/sbin/nginx; } || true
if [ -z "$nginx" ] || ! command -v openssl >/dev/null; then
  echo "nginx or openssl is not installed" >"$dir/unavailable"
  exit 0
fi

# ---- certificates -------------------------------------------------------------------------------

key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$dir/$1.key" 2>/dev/null; }

# ca NAME SUBJECT: a self-signed CA.
ca() {
  key "$1"
  printf '%s\n' "basicConstraints = critical,CA:TRUE" "keyUsage = critical,keyCertSign,cRLSign" \
    "subjectKeyIdentifier = hash" >"$dir/$1.ext"
  openssl req -new -key "$dir/$1.key" -subj "/CN=$2" -out "$dir/$1.csr"
  openssl x509 -req -in "$dir/$1.csr" -key "$dir/$1.key" -days 2 -set_serial "0x$(serial)" \
    -extfile "$dir/$1.ext" -out "$dir/$1.pem" 2>/dev/null
}

# server NAME CA SUBJECT ALTNAMES: a server certificate issued by CA.
server() {
  key "$1"
  printf '%s\n' "basicConstraints = critical,CA:FALSE" "keyUsage = critical,digitalSignature" \
    "extendedKeyUsage = serverAuth" "subjectAltName = $4" "subjectKeyIdentifier = hash" \
    "authorityKeyIdentifier = keyid" >"$dir/$1.ext"
  openssl req -new -key "$dir/$1.key" -subj "/CN=$3" -out "$dir/$1.csr"
  openssl x509 -req -in "$dir/$1.csr" -CA "$dir/$2.pem" -CAkey "$dir/$2.key" -days 2 \
    -set_serial "0x$(serial)" -extfile "$dir/$1.ext" -out "$dir/$1.pem" 2>/dev/null
}

serial() { od -An -N8 -tx1 /dev/urandom | tr -d ' \n'; }

# 127.0.0.1 is also written as a DNS name: Wine's certificate name check looks at DNS names only.
local_names="IP:127.0.0.1, DNS:127.0.0.1, DNS:localhost"
ca ca "Brevimo Test CA"
ca other-ca "Brevimo Other Test CA"
cat "$dir/other-ca.pem" "$dir/ca.pem" >"$dir/both-cas.pem"
server trusted ca 127.0.0.1 "$local_names"
server wrongHost ca other.example "DNS:other.example"
server foreign other-ca 127.0.0.1 "$local_names"

# ---- nginx --------------------------------------------------------------------------------------

# site NAME PORT: one TLS server block.
site() {
  cat <<SITE
  server {
    listen 127.0.0.1:$2 ssl;
    ssl_certificate $dir/$1.pem;
    ssl_certificate_key $dir/$1.key;
    location / { return 200 "ok \$uri"; }
  }
SITE
}

# Three ports in a row from a random base; another base when nginx cannot listen on them.
for attempt in 1 2 3 4 5; do
  base=$((20000 + $(od -An -N2 -tu2 /dev/urandom | tr -d ' ') % 30000))
  {
    [ "$(id -u)" = 0 ] && echo "user root root;"
    cat <<CONF
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections 64; }
http {
  access_log $dir/access.log;
  default_type text/plain;
  client_body_temp_path $dir/tmp/body;
  proxy_temp_path $dir/tmp/proxy;
  fastcgi_temp_path $dir/tmp/fastcgi;
  uwsgi_temp_path $dir/tmp/uwsgi;
  scgi_temp_path $dir/tmp/scgi;
CONF
    site trusted $base
    site wrongHost $((base + 1))
    site foreign $((base + 2))
    echo "}"
  } >"$dir/nginx.conf"
  if "$nginx" -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" 2>>"$dir/error.log"; then
    printf 'trusted %s\nwrongHost %s\nforeign %s\n' $base $((base + 1)) $((base + 2)) \
      >"$dir/ports"
    exit 0
  fi
done
echo "nginx did not start:" >&2
cat "$dir/error.log" >&2
exit 1
