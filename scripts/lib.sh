# Shared by the project's scripts: installs the Debian packages that are missing.
# Every file scripts/packages/*.txt lists packages, one per line ('#' starts a comment).

rz_missing_packages() {
    local pkg
    for pkg in $(sed -e 's/#.*//' "$@" | tr -s ' \t' '\n' | sort -u); do
        dpkg-query -W -f='${Status}\n' "$pkg" 2>/dev/null | grep -q '^install ok installed$' ||
            echo "$pkg"
    done
}

rz_install_packages() {
    local missing
    missing=$(rz_missing_packages scripts/packages/*.txt)
    [ -z "$missing" ] && return 0
    echo "Installing missing packages:" $missing
    # 32-bit Wine (wine32:i386) comes from dpkg's i386 architecture.
    if echo "$missing" | grep -q ':i386$' && ! dpkg --print-foreign-architectures | grep -qx i386; then
        dpkg --add-architecture i386
    fi
    apt-get update -q
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q $missing
}
