#!/usr/bin/env python3
"""Reads a trace of `strace -f -e trace=connect,sendto,sendmsg` and names every call that went to
an address other than this computer's loopback or a local socket (Unix, netlink), and every name
lookup (port 53: the resolver asked about an outside host, wherever the resolver is). Exit status 1
when there is one.

Usage: outside_traffic.py <trace>
"""
import ipaddress
import re
import sys

CALL = re.compile(r"^(?:\[pid\s+)?(\d+)\]?\s+(connect|sendto|sendmsg)\(")
FAMILY = re.compile(r"sa_family=(AF_[A-Z0-9]+)")
INET = re.compile(r'sin_port=htons\((\d+)\), sin_addr=inet_addr\("([^"]+)"\)')
INET6 = re.compile(r'sin6_port=htons\((\d+)\).*?inet_pton\(AF_INET6, "([^"]+)"')
LOCAL_FAMILIES = {"AF_UNIX", "AF_LOCAL", "AF_NETLINK", "AF_UNSPEC"}


def is_loopback(text):
    address = ipaddress.ip_address(text)
    mapped = getattr(address, "ipv4_mapped", None)
    return (mapped or address).is_loopback


def outside(line):
    """The outside destination of one traced call as "address:port", or None."""
    families = FAMILY.findall(line)
    if not families:
        return None  # a connected socket: its connect was traced already
    family = families[0]
    if family in LOCAL_FAMILIES:
        return None
    match = INET.search(line) if family == "AF_INET" else INET6.search(line) if family == "AF_INET6" else None
    if not match:
        return family
    port, address = match.groups()
    if not is_loopback(address) or port == "53":
        return f"{address}:{port}"
    return None


def main(path):
    found = []
    with open(path, encoding="utf-8", errors="replace") as trace:
        for line in trace:
            call = CALL.match(line)
            if not call:
                continue
            where = outside(line)
            if where:
                found.append(f"{call.group(2)} to {where} (process {call.group(1)}): {line.strip()[:200]}")
    for entry in found:
        print(entry)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
