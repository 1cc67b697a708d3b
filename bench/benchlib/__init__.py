# SPDX-License-Identifier: MIT
"""Measurement plumbing shared by bench/compare and bench/loopback."""
