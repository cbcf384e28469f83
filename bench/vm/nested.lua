local function grid(n)
    local s, i = 0, 0
    while i < n do
        i = i + 1
        local j = 0
        while j < n do j = j + 1; s = s + (i * j) % 7 end
    end
    return s
end
print(grid(3500))
