// Local simulations used when no native side is present.

function mockFracture() {}
function mockOffer() {}
