"""Measurement plumbing shared by bench/compare and bench/loopback."""
