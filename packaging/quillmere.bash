# SPDX-License-Identifier: MIT
# bash completion for quillmere
_quillmere() {
  local cur prev words cword
  _init_completion || return
  COMPREPLY=($(compgen -W "--history --help --help-all --version" -- "$cur"))
} &&
  complete -F _quillmere quillmere
