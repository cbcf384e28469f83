local counter = {total = 0, calls = 0}
function counter.bump(self, k) self.calls = self.calls + 1; self.total = self.total + k end
function counter.twice(self, k) self:bump(k); self:bump(k) end
local i = 0
while i < 3000000 do i = i + 1; counter:twice(i) end
print(counter.total + counter.calls)
