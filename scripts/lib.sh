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
    apt-get update -q
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q $missing
}
